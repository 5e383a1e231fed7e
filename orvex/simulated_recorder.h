// The recorder simulator (recsim, installed beside orvex) started on a pseudo-terminal of its
// own, for a run without the hardware. Its link lives in a private temporary directory and
// stands in for COM1's device.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvex {

struct SimulatedRecorder {
    pid_t pid = -1;
    std::string directory;  // private temporary directory, empty when none was made
    std::string link;       // the path to give COM1
    // Given to recsim after its --link, at every start (--simulated-recorder-args).
    std::vector<std::string> arguments;
};

// The words of --simulated-recorder-args TEXT for recsim, split as --on-event's command is
// (blanks between words, '...' and "..." quoting, a backslash taking the next character; no
// shell), into `words`. Blank text gives none. "" or the message that refuses the text: a quote
// not closed, or a --link, which orvex gives recsim itself.
std::string simulatorArguments(std::string_view text, std::vector<std::string>& words);

// Starts recsim on `<temporary directory>/com1` with the recorder's arguments and waits until
// the link is there. False with `error` set (and nothing left behind) when that fails; recsim's
// own message for arguments it refuses goes to standard error.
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
