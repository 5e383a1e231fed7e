// The one interface with two implementations: a real SDL2 window and the scripted headless
// screen. A backend pumps host events into the Machine, sleeps until an event or a deadline,
// presents the page on view and makes the beep.
#pragma once

#include <memory>
#include <string>

#include "machine.h"

namespace pc {

struct Backend {
    virtual ~Backend() = default;
    // Presents the video state if it changed, then sleeps until something arrives for the
    // program (key, mouse motion or press, serial data, window close) or until the clock
    // reaches `deadline` (elapsed seconds, see clock.h; infinity = no deadline). Host events
    // that arrive are put into the Machine (keyboard buffer, mouse driver, serial ring).
    // Returns at once when a key is already pending.
    virtual void wait(Machine& m, double deadline) = 0;
    // Presents the video state now and holds it on view for `seconds` without taking input
    // (used for visible pacing such as the exit wipe). The headless screen does nothing.
    virtual void pace(Machine& m, double seconds) = 0;
    virtual void beep(Machine& m) = 0;
    virtual void shutdown(Machine& m) = 0;
};

struct SdlOptions {
    int scale = 2;  // initial window size as a multiple of 640 x 480
};

// Opens the SDL2 window. Returns nullptr and fills `error` when no display can be opened.
std::unique_ptr<Backend> makeSdlBackend(Machine& m, const SdlOptions& options, std::string& error);

// The headless screen driven by a key script (empty path: no script, the program ends at
// its first wait). Returns nullptr and fills `error` when the script cannot be read or has a
// bad line (the message names the line).
std::unique_ptr<Backend> makeHeadlessBackend(Machine& m, const std::string& scriptPath,
                                             std::string& error);

}  // namespace pc
