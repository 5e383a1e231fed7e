// Main menu F3: the simulator's window and prompts, then the block it creates.
#pragma once

#include "platform/machine.h"
#include "shell/program.h"
#include "shell/screen.h"

namespace orvex {

// Draws the "INPUT DATA SIMULATION" window over the screen, asks for the frequency and the
// amplitudes of the signal and the noise, and fills SampleBlock positions 1..setSize while
// the counter runs.
void simulateInput(Program& p, pc::Machine& m);

// The main menu's F3: bottom rows back to the background, the simulator, the main menu image
// back on the screen, then the display data menu. A volts-per-count factor or a sample rate
// of 0 cannot make samples: the screen says so on row 24 and goes back to the main menu.
Screen runSimulatedInput(Program& p, pc::Machine& m);

}  // namespace orvex
