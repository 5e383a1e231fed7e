// Turns the page on view into pixels: text mode with the 8 x 16 font (8 x 14 on EGA and the
// monochrome adapter), graphics modes at their own resolution. The mouse pointer is not part
// of the frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace pc {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB per pixel, row by row
};

// `blinkOn`: the phase of blinking characters and the cursor (true = visible).
void renderFrame(const Machine& m, Frame& frame, bool blinkOn = true);
// RGB of a colour index of the 16-colour palette.
uint32_t paletteColour(int index);
// Writes the frame as an RGB PNG; false with the reason on failure.
bool writePng(const Frame& frame, const std::string& path, std::string& error);

}  // namespace pc
