// Sample files: headerless signed 16-bit little-endian samples, one 2-byte record per sample,
// read into SampleBlock from the main menu (F2) and written from the display data menu (F3).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "acquisition/sample_block.h"
#include "platform/machine.h"
#include "program.h"
#include "screen.h"

namespace orvex {

// Asks for a name on row 24 and reads samples 1..setSize of SampleBlock from it: a short
// file gives zeros for the samples it lacks (an odd last byte is a low byte), a long one its
// first setSize samples. Returns Screen::DisplayDataMenu after a read, Screen::MainMenu when
// the user gives up or the file cannot be read (SampleBlock is then unchanged).
Screen readSampleFile(Program& p, pc::Machine& m);

// Asks for a name on row 24 and writes samples 1..setSize of SampleBlock to it, asking before
// an existing file is written over. The old file stays whole until the new one is complete.
// Ends by putting the display data menu's saved image back on the screen.
void writeSampleFile(Program& p, pc::Machine& m);

}  // namespace orvex
