// Start-up classification of the display: black-and-white rendering, the snow question,
// DisplayType and the two stops for an unusable adapter.
#pragma once

#include <string>
#include <string_view>

#include "platform/machine.h"
#include "window/display_state.h"

namespace orvex {

inline constexpr const char* kEgaMemoryMessage = "PROGRAM REQUIRES MORE THAN 64k OF EGA MEMORY.";
inline constexpr const char* kUnknownMonitorMessage = "UNKNOWN MONITOR TYPE ERROR.";
inline constexpr const char* kSnowQuestion = "Do you need snow suppression (y/n): ";

// Runs once, before the mouse, the recorder or any menu is touched. Expects the identity in
// colourMap. Does not return when the adapter cannot be used.
void detectDisplay(pc::Machine& m, DisplayState& d, std::string_view commandLine);

// Writes the message and an empty line on the text screen and to standard error, keeps a
// window on view until a key is pressed, and ends the program with status 1.
[[noreturn]] void stopWithMessage(pc::Machine& m, const std::string& message);

}  // namespace orvex
