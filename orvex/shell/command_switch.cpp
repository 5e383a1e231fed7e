/*
 * Finds a switch by plain substring search: the switch text is trimmed, then compared at
 * successive start positions with case folded on both sides.
 */
#include "command_switch.h"

#include "platform/cp437.h"

namespace orvex {
namespace {

char foldCase(char c) {
    return static_cast<char>(pc::upperCase(static_cast<unsigned char>(c)));
}

bool isTrimmed(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

bool findSwitch(std::string_view switchText, std::string_view commandLine) {
    while (!switchText.empty() && isTrimmed(switchText.front())) switchText.remove_prefix(1);
    while (!switchText.empty() && isTrimmed(switchText.back())) switchText.remove_suffix(1);
    if (switchText.empty() || switchText.size() > commandLine.size()) return false;
    // No word boundary is asked for, so "/B" is also found inside "/BX"; the first match ends the
    // search.
    for (size_t start = 0; start + switchText.size() <= commandLine.size(); ++start) {
        size_t k = 0;
        while (k < switchText.size() && foldCase(commandLine[start + k]) == foldCase(switchText[k]))
            ++k;
        if (k == switchText.size()) return true;
    }
    return false;
}

}  // namespace orvex
