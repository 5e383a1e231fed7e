// The headless front end: no window, input from a key script, pictures and dumps on request.
#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace pc {

// The headless screen driven by a key script (empty path: no script, the program ends at
// its first wait, or with `runWithoutScript` runs on until a signal ends it). Returns nullptr
// and fills `error` when the script cannot be read or has a bad line (the message names the
// line).
std::unique_ptr<Backend> makeHeadlessBackend(Machine& m, const std::string& scriptPath,
                                             std::string& error, bool runWithoutScript = false);

}  // namespace pc
