// A request from outside to end the program: SIGTERM, SIGINT or SIGHUP.
//
// The signal handler does no more than note the signal and make a wake descriptor readable;
// the program answers at its next wait (waitForEventUntil, the front ends' sleeps and the
// serial waits watch for it) by running its orderly way out, the same one as closing the
// window (setCloseAction), and ends with status 0. A second signal while that way out runs
// ends the process at once with the signal's default action.
//
// Anything that sleeps in poll() can add stopWakeDescriptor() to its set and check
// stopRequested() when it wakes; a thread of its own can do the same.
#pragma once

namespace pc {

// Installs the handlers for SIGTERM, SIGINT and SIGHUP (once; later calls do nothing). False
// when the wake descriptor cannot be made; the handlers are then not installed.
bool installStopSignals();

// True once one of the signals arrived (async-signal-safe to read from anywhere).
bool stopRequested();
// The signal that asked, 0 while none did.
int stopSignal();
// Readable from the first signal on, never drained; -1 before installStopSignals.
int stopWakeDescriptor();

}  // namespace pc
