/*
 * Copies text byte by byte into a form that fits both quoted attribute values and element text.
 */
#include "station/common/xml_text.h"

namespace orvex::station {

std::string xmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // The cast keeps UTF-8 bytes, which are negative where char is signed. Tab and newline
            // stay; a carriage return is dropped.
            default:
                // Control characters are not allowed in XML 1.0 text.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
        }
    }
    return out;
}

}  // namespace orvex::station
