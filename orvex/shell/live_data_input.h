// Main menu F1: the live trace inside its error recovery, then the display data menu with the
// captured block or the main menu without one.
#pragma once

#include "acquisition/live_trace.h"
#include "platform/machine.h"
#include "program.h"
#include "screen.h"

namespace orvex {

Screen runLiveDataInput(Program& p, pc::Machine& m);

// The live trace's fields of the settings, and back again (gain, offset, channel, setSize).
LiveTraceSettings liveTraceSettings(const Settings& s);
void keepLiveTraceSettings(Settings& s, const LiveTraceSettings& trace);

}  // namespace orvex
