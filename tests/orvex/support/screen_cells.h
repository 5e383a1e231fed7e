// Reading text cells of an emulated PC's page in tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine.h"
#include "platform/text_screen.h"

namespace orvex::testing_support {

// `count` characters of the page from (row, column), as code page 437 bytes.
inline std::string cells(const pc::Machine& m, int row, int column, int count, int page = 0) {
    std::string out;
    for (int k = 0; k < count; ++k)
        out += static_cast<char>(pc::cellCharacter(m, page, row, column + k));
    return out;
}

inline std::string repeat(int count, uint8_t code) {
    return std::string(count, static_cast<char>(code));
}

}  // namespace orvex::testing_support
