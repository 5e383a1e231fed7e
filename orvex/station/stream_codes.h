// The station's stream codes: network, station and location from --stream NET.STA[.LOC] and
// the channel code of each of the recorder's three channels (EHZ, EHN, EHE unless --channels
// names others). Codes are upper-case letters and digits of the lengths miniSEED allows.
#pragma once

#include <array>
#include <string>

#include "station/common/timed_block.h"

namespace orvex::station {

struct StreamCodes {
    std::string network = "XX";
    std::string station = "ORVX";
    std::string location;                                      // empty unless given
    std::array<std::string, 3> channels{"EHZ", "EHN", "EHE"};  // recorder channels 1, 2, 3
};

// Reads "NET.STA" or "NET.STA.LOC" into `codes` (letters are taken in upper case). Returns
// the message that refuses the text, empty when it was taken.
std::string parseStreamOption(const std::string& text, StreamCodes& codes);

// Reads three comma-separated channel codes for recorder channels 1, 2 and 3: each either a
// full three-character code ("HHZ") or one orientation letter or digit that follows "EH"
// ("Z" is EHZ). The three must differ. Returns the refusal message, empty when taken.
std::string parseChannelsOption(const std::string& text, StreamCodes& codes);

// The stream of recorder channel 1..3.
StreamId streamFor(const StreamCodes& codes, int recorderChannel);

}  // namespace orvex::station
