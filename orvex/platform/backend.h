// The one interface between the emulated PC and its front ends (orvex/frontend: the SDL2 window
// and the scripted headless screen). A backend pumps host events into the Machine, sleeps until
// an event or a deadline, presents the page on view and makes the beep.
#pragma once

#include <functional>

#include "platform/machine.h"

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
    // True when a person sees the screen and answers it (the window); false for a key script,
    // which has no one to read a message before the program ends.
    virtual bool hasViewer() const { return true; }
    // What to do when the user closes the window: the program's orderly way out, which does
    // not return (the program then ends with status 0 if it does). Front ends without a
    // window to close ignore it.
    virtual void setCloseAction(std::function<void()> /*action*/) {}
};

// The question and the hook above for a machine that may have no backend (unit tests): without
// one there is no viewer and nothing to close.
bool hasViewer(const Machine& m);
void setCloseAction(Machine& m, std::function<void()> action);

}  // namespace pc
