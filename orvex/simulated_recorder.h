// The recorder simulator (recsim, installed beside orvex) started on a pseudo-terminal of its
// own, for a run without the hardware. Its link lives in a private temporary directory and
// stands in for COM1's device.
#pragma once

#include <sys/types.h>

#include <string>

namespace orvex {

struct SimulatedRecorder {
    pid_t pid = -1;
    std::string directory;  // private temporary directory, empty when none was made
    std::string link;       // the path to give COM1
};

// Starts recsim on `<temporary directory>/com1` and waits until the link is there. False with
// `error` set (and nothing left behind) when that fails.
bool startSimulatedRecorder(SimulatedRecorder& recorder, std::string& error);

// Asked before COM1 opens (and again once it is open). While recsim runs: true. When it has
// ended, its link may lead to another program's terminal by now: the link and directory are
// removed, `note` tells how it ended, and a new recsim is started on a new link (true) or,
// when that fails, false with `error` set.
bool keepSimulatedRecorder(SimulatedRecorder& recorder, std::string& note, std::string& error);

// Stops recsim (SIGTERM, then SIGKILL after two seconds), reaps it and removes the link and the
// directory. Nothing when it was not started; safe to call twice.
void stopSimulatedRecorder(SimulatedRecorder& recorder);

}  // namespace orvex
