// The pixels the X server shows of a window, read apart from the tests so that Xlib's macros
// stay out of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the window (its id as xdotool prints it) on $DISPLAY as RGB bytes, row by row. False
// when it cannot be read.
bool readWindowImage(const std::string& window, int& width, int& height, std::vector<uint8_t>& rgb);
