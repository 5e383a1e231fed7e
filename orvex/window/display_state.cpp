#include "display_state.h"

#include <array>
#include <utility>

#include "platform/cp437.h"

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

DisplayType parseDisplayType(std::string_view name) {
    const std::string upper = pc::upperCase(name);
    for (const auto& [type, text] : kNames)
        if (upper == text) return type;
    return DisplayType::Unknown;
}

std::string displayTypeName(DisplayType type) {
    for (const auto& [t, text] : kNames)
        if (t == type) return text;
    return {};
}

}  // namespace orvex
