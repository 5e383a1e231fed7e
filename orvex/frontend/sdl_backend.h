// The SDL2 window front end: presents the page on view at 4:3, draws the mouse pointer over it,
// turns host keys and mouse actions into the PC's, writes screenshots on F12 and beeps.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace pc {

struct SdlOptions {
    int scale = 2;  // initial window size as a multiple of 640 x 480
};

// Opens the SDL2 window. Returns nullptr and fills `error` when no display can be opened.
std::unique_ptr<Backend> makeSdlBackend(Machine& m, const SdlOptions& options, std::string& error);

}  // namespace pc
