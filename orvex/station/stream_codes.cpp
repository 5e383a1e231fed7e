/*
 * Turns the --stream and --channels texts into the codes that name the station's streams. Both
 * parsers split the text, bring each part to upper case in a local copy and write to the caller's
 * codes only after every check has passed, so a refused text leaves them unchanged. streamFor then
 * joins the stored codes into the id of one recorder channel.
 */
#include "station/stream_codes.h"

#include <cctype>
#include <vector>

namespace orvex::station {

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    // Starting with one empty part keeps empty fields: n separators give n + 1 parts, so
    // "XX.ORVX." gives three, the last one empty.
    std::vector<std::string> parts{""};
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Upper-cases `code` in place; false when it holds anything but letters and digits or its
// length is outside [minLength, maxLength].
bool normaliseCode(std::string& code, size_t minLength, size_t maxLength) {
    if (code.size() < minLength || code.size() > maxLength) return false;
    for (char& c : code) {
        auto u = static_cast<unsigned char>(c);
        // isalnum is undefined for negative values, hence the cast; the 0x7F test refuses bytes
        // that a locale may count as letters.
        if (!std::isalnum(u) || u > 0x7F) return false;
        c = static_cast<char>(std::toupper(u));
    }
    return true;
}

}  // namespace

std::string parseStreamOption(const std::string& text, StreamCodes& codes) {
    const std::string refusal = "--stream " + text + ": ";
    std::vector<std::string> parts = split(text, '.');
    if (parts.size() < 2 || parts.size() > 3)
        return refusal + "give NET.STA or NET.STA.LOC (for example XX.ORVX or XX.ORVX.00)";
    if (!normaliseCode(parts[0], 1, 2))
        return refusal + "the network code is 1 or 2 letters or digits";
    if (!normaliseCode(parts[1], 1, 5))
        return refusal + "the station code is 1 to 5 letters or digits";
    // A minimum of 0 accepts an empty third part, so "XX.ORVX." means the same as "XX.ORVX".
    if (parts.size() == 3 && !normaliseCode(parts[2], 0, 2))
        return refusal + "the location code is at most 2 letters or digits";
    codes.network = parts[0];
    codes.station = parts[1];
    codes.location = parts.size() == 3 ? parts[2] : "";
    return "";
}

std::string parseChannelsOption(const std::string& text, StreamCodes& codes) {
    const std::string refusal = "--channels " + text + ": ";
    std::vector<std::string> parts = split(text, ',');
    if (parts.size() != 3)
        return refusal +
               "give three channel codes for recorder channels 1, 2 and 3 "
               "(for example Z,N,E or HHZ,HHN,HHE)";
    std::array<std::string, 3> channels;
    for (size_t i = 0; i < 3; ++i) {
        std::string code = parts[i];
        // The prefix goes on before the check, so "z" becomes "EHz" and then "EHZ".
        if (code.size() == 1) code = "EH" + code;
        if (!normaliseCode(code, 3, 3))
            return refusal + "\"" + parts[i] +
                   "\" is neither a channel code of 3 letters or digits nor one orientation "
                   "letter";
        channels[i] = code;
    }
    // Compared in normalised form, so "Z,ehz,N" is refused: the first two are both EHZ.
    if (channels[0] == channels[1] || channels[0] == channels[2] || channels[1] == channels[2])
        return refusal + "the three channels need different codes";
    codes.channels = channels;
    return "";
}

StreamId streamFor(const StreamCodes& codes, int recorderChannel) {
    // A number outside 1..3 falls back to the first channel, which keeps the index inside the
    // array.
    int index = recorderChannel >= 1 && recorderChannel <= 3 ? recorderChannel - 1 : 0;
    return StreamId{codes.network, codes.station, codes.location,
                    codes.channels[static_cast<size_t>(index)]};
}

}  // namespace orvex::station
