/*
 * Builds a quoted JSON literal byte by byte, in one pass.
 */
#include "station/common/json_text.h"

#include <cstdio>

namespace orvex::station {

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, UTF-8 bytes are negative and would pass for control characters
        // below 0x20.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace orvex::station
