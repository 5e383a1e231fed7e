// Sequence numbers that outlive the program: a small text file beside the archive holds each
// station's next sequence number ("NET_STA NEXT" a line), replaced atomically (written to a
// temporary file, synced, renamed over the old one). The records themselves carry the
// number folded into 1..999999, so that reloading the ring from the archive gives every record
// back the number clients saw, even when the file is a few records behind after a crash.
//
// While the station runs, the number in the file is the end of a reserve: numbers are handed
// out only below it, and the file is written again, kSequenceReserve further on, once half of
// the reserve is used. A station stopped by a crash thus resumes past every number it gave, even
// those of records the archive could not keep; a clean stop writes the exact next number.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvex::station {

inline constexpr const char* kSequenceFileName = "orvex-sequence.txt";
inline constexpr uint64_t kSequenceReserve = 1000;

using SequenceState = std::map<std::string, uint64_t>;  // station key -> next number

// The state in `path`; empty when the file does not exist or cannot be read.
SequenceState loadSequenceState(const std::string& path);

// Replaces `path` by `state`. False with `error` set when it could not.
bool saveSequenceState(const std::string& path, const SequenceState& state, std::string& error);

// The full sequence number of a record whose header holds `header` (1..999999), taken as the
// one nearest `reference` (the next number the state file gave).
uint64_t unfoldSequence(int header, uint64_t reference);

}  // namespace orvex::station
