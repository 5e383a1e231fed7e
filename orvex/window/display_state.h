// Display state: how the screen was classified at start-up, the colour map every screen
// names its colours through, and the page and mouse facts the screen writes use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_screen.h"

namespace orvex {

// The adapters the program tells apart: start-up finds VGA, EGA or CGA; the live trace and
// the plot also know HRC and MCGA (and draw nothing on them).
enum class DisplayType { Unknown, Vga, Ega, Cga, Hrc, Mcga };

// "VGA", "EGA", "CGA", "HRC" or "MCGA" in any case; any other text is Unknown.
DisplayType parseDisplayType(std::string_view name);
// The adapter's name in capitals, empty for Unknown.
std::string displayTypeName(DisplayType type);
// EGA and VGA: the 640 x 350 sixteen-colour screens.
inline bool isEgaClass(DisplayType type) {
    return type == DisplayType::Ega || type == DisplayType::Vga;
}

// How the screen was classified at start-up, and the pages and mouse the screens use.
struct DisplayState {
    DisplayType displayType = DisplayType::Unknown;
    bool monochrome = false;
    std::array<int16_t, 16> colourMap{};
    bool snowSuppression = true;
    bool mousePresent = false;
    int16_t drawPage = 0;
    // Text cell where the program last put the mouse pointer.
    int16_t lastMouseRow = 1;
    int16_t lastMouseColumn = 1;
};

// The text screen after a graphics screen: 80 x 25 with page drawPage shown and written, the
// cursor hidden at row 1, column 1, bright backgrounds.
void returnToTextScreen(pc::Machine& m, const DisplayState& d);

// Colour N of the colour map (cN).
inline int colour(const DisplayState& d, int n) {
    return d.colourMap[n & 15];
}
// Attribute of cF on cB.
inline uint8_t colourAttribute(const DisplayState& d, int foreground, int background) {
    return pc::makeAttribute(colour(d, foreground), colour(d, background));
}
// Character of the background pattern: the shade block, a blank in black and white.
inline char backgroundFill(const DisplayState& d) {
    return d.monochrome ? ' ' : static_cast<char>(178);
}

}  // namespace orvex
