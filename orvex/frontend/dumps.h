// Text and attribute dumps of the page on view, written by the headless screen's `text` and
// `attrs` commands.
#pragma once

#include <string>

#include "platform/machine.h"

namespace pc {

// The characters on view as UTF-8, one line per text row, each ended by '\n': the 25 rows of
// the shown text page, or in a graphics mode the rows of its text grid as last printed on the
// shown page (a cell never printed since the page was cleared is a blank).
std::string textDump(const Machine& m);
// Text mode: 25 lines of the 80 attribute bytes of the shown page, two upper-case hex digits
// each. Graphics modes have no attributes: empty.
std::string attrsDump(const Machine& m);

// Writes a dump to a file; false with the reason on failure.
bool writeDumpFile(const std::string& path, const std::string& contents, std::string& error);

}  // namespace pc
