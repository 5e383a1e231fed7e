// frontend/: the two front ends of the emulated PC (the headless screen with its key script,
// the SDL2 window) and what they share: frame rendering, PNG files, text dumps. It includes
// platform/ only; main picks a front end, and no screen knows which one shows it.
//
// The headless front end: no window, input from a key script, pictures and dumps on request.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace pc {

// The headless screen driven by a key script (empty path: no script, the program ends at
// its first wait). Returns nullptr and fills `error` when the script cannot be read or has a
// bad line (the message names the line).
std::unique_ptr<Backend> makeHeadlessBackend(Machine& m, const std::string& scriptPath,
                                             std::string& error);

}  // namespace pc
