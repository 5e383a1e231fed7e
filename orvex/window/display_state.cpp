/*
 * Goes back from graphics to text and translates adapter names both ways through one table, so the
 * two directions cannot disagree.
 */
#include "display_state.h"

#include <array>
#include <utility>

#include "platform/cp437.h"
#include "platform/text_screen.h"

namespace orvex {
namespace {

constexpr std::array<std::pair<DisplayType, const char*>, 5> kNames{{
    {DisplayType::Vga, "VGA"},
    {DisplayType::Ega, "EGA"},
    {DisplayType::Cga, "CGA"},
    {DisplayType::Hrc, "HRC"},
    {DisplayType::Mcga, "MCGA"},
}};

}  // namespace

void returnToTextScreen(pc::Machine& m, const DisplayState& d) {
    pc::setTextMode(m);
    pc::setTextPages(m, d.drawPage, d.drawPage);
    pc::locate(m, 1, 1);
    pc::showCursor(m, false);
    pc::setBlink(m, false);
}

DisplayType parseDisplayType(std::string_view name) {
    // The table holds capitals and the comparison is exact, so "vga" matches only after this step.
    const std::string upper = pc::upperCase(name);
    for (const auto& [type, text] : kNames)
        if (upper == text) return type;
    return DisplayType::Unknown;
}

std::string displayTypeName(DisplayType type) {
    for (const auto& [t, text] : kNames)
        if (t == type) return text;
    // Unknown has no row in the table and ends up here.
    return {};
}

}  // namespace orvex
