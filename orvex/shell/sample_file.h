// Sample files: headerless signed 16-bit little-endian samples, one 2-byte record per sample,
// read into SampleBlock from the main menu (F2) and written from the display data menu (F3).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "program.h"
#include "screen_state.h"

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

// The file's bytes as samples 1..count (index 0 of the result is sample 1).
std::vector<int16_t> decodeSamples(std::span<const uint8_t> bytes, int count);
// Samples as the file's bytes, 2 per sample, low byte first.
std::vector<uint8_t> encodeSamples(std::span<const int16_t> samples);

}  // namespace orvex
