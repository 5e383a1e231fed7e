// The key script of the headless screen: one command a line, parsed before the program starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/input.h"
#include "platform/machine.h"

namespace pc {

struct ScriptCommand {
    enum class Kind { Key, Type, Mouse, Click, Wait, Shot, Text, Attrs, Quit };
    Kind kind = Kind::Key;
    int lineNumber = 0;
    std::vector<Key> keys;             // Key and Type
    int x = 0, y = 0;                  // Mouse
    MouseButton button = kLeftButton;  // Click
    double seconds = 0;                // Wait
    std::string file;                  // Shot, Text, Attrs
};

// Parses the whole script text. Blank lines and lines starting with "#" are skipped. On a bad
// line returns false with "line N: reason" in `error`.
bool parseScript(std::string_view text, std::vector<ScriptCommand>& commands, std::string& error);

// True for the commands that hand the program input (keys, pointer motion, presses).
bool givesInput(const ScriptCommand& command);

}  // namespace pc
