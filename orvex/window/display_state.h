// Display state: how the screen was classified at start-up, the colour map every screen
// names its colours through, and the page and mouse facts the screen writes use.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/text_screen.h"

namespace orvex {

// How the screen was classified at start-up, and the pages and mouse the screens use.
struct DisplayState {
    std::string displayType;  // "VGA", "EGA" or "CGA" ("HRC" and "MCGA" are recognised too)
    bool monochrome = false;
    std::array<int16_t, 16> colourMap{};
    bool snowSuppression = true;
    bool mousePresent = false;
    int16_t drawPage = 0;
    // Text cell where the program last put the mouse pointer.
    int16_t lastMouseRow = 1;
    int16_t lastMouseColumn = 1;
};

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
