/*
 * Runs one live trace from the current settings and turns its outcome into the next screen. The
 * trace works on its own copy of the settings, and four fields are copied back before the outcome
 * is examined, so a refused or failed run keeps them too. A captured block leads to the display
 * data menu. Without one, the main menu follows, or in station mode a retry or the exit.
 */
#include "live_data_input.h"

#include <iostream>
#include <string>

#include "acquisition/live_trace.h"
#include "acquisition/recorder_port.h"
#include "platform/serial_port.h"
#include "platform/text_screen.h"
#include "station_mode.h"
#include "window/line_message.h"
#include "window/menu_bar.h"

namespace orvex {
LiveTraceSettings liveTraceSettings(const Settings& s) {
    // Designated initialisers must stay in the order in which LiveTraceSettings declares its
    // fields.
    return {.displayGain = s.displayGain,
            .displayOffset = s.displayOffset,
            .windowSeconds = s.windowSeconds,
            .updateSeconds = s.updateSeconds,
            .sampleRate = s.sampleRate,
            .comPort = s.comPort,
            .channel = s.channel,
            .bitFormat = s.bitFormat,
            .setSize = s.setSize};
}

// Window, update time, sample rate, port and bit format are not copied back, so a change to them
// in the trace's copy ends with the run.
void keepLiveTraceSettings(Settings& s, const LiveTraceSettings& trace) {
    s.displayGain = trace.displayGain;
    s.displayOffset = trace.displayOffset;
    s.channel = trace.channel;
    s.setSize = trace.setSize;
}

Screen runLiveDataInput(Program& p, pc::Machine& m) {
    DisplayState& d = p.display;
    clearBottomRows(m, d, backgroundFill(d));

    Settings& s = p.currentSettings;
    if (p.stationMode) warnOfLineCapacity(p, m, s.sampleRate);
    LiveTraceSettings trace = liveTraceSettings(s);
    const LiveTraceOptions feed{.sink = p.liveSink, .unattended = p.stationMode};
    reportLiveStatus(p, LiveStatus::State::Acquiring, "", 0);
    LiveTraceResult r = runLiveTrace(m, d, trace, p.sampleBlock, feed);
    keepLiveTraceSettings(s, trace);
    // Sent for every outcome, and ahead of any retry.
    reportLiveStatus(p, LiveStatus::State::Stopped, r.reason, 0);

    using Outcome = LiveTraceResult::Outcome;
    if (r.outcome == Outcome::Refused) {
        showLineMessage(m, d, r.reason);
        if (p.stationMode) {
            // Unattended, nobody can change the settings: the station ends with the reason.
            std::cerr << "orvex: station: the settings cannot drive the live trace: " << r.reason
                      << "\n";
            pc::logEvent(m, "station refused " + r.reason);
            return Screen::Exit;
        }
        return Screen::MainMenu;
    }
    if (r.outcome == Outcome::DeviceError) {
        // Error recovery: the port is closed, the text screen comes back and the main menu
        // follows with setSize as it was. The screen says nothing; the reason goes to
        // standard error and the event log, naming the option that chose the device.
        pc::closeSerial(m, r.port);
        returnToTextScreen(m, d);
        // (The trace itself logged a serial error, before it closed the port.)
        const std::string name = pc::portName(r.port);
        if (r.serialFault) {
            std::cerr << "orvex: live trace stopped: " << name << " " << r.reason << " ("
                      << deviceHint(m, r.port) << ")\n";
        } else {
            pc::logEvent(m, "file error " + r.reason);
            std::cerr << "orvex: live trace stopped: " << r.reason << "\n";
        }
        // The port name is put in front only for a serial fault, as in the standard error text.
        // The last argument tells the retry whether this run had delivered any block.
        if (p.stationMode)
            return retryLiveTrace(p, m, (r.serialFault ? name + " " : "") + r.reason, r.blocks > 0);
        return Screen::MainMenu;
    }

    returnToTextScreen(m, d);
    // A setSize of 0, just copied back from the trace, means there is no block to show. The saved
    // size replaces it because 0 would make blockCount return 0, and sample files would then be
    // refused.
    if (s.setSize == 0) {
        s.setSize = p.savedSettings.setSize;
        if (p.stationMode) {
            // Tested first, so a requested exit wins over every reason to retry.
            if (r.exitRequested) return Screen::Exit;
            if (r.timedOut)
                return retryLiveTrace(p, m, "no block within the block time", r.blocks > 0);
            if (r.notResponding)
                return retryLiveTrace(
                    p, m, "the recorder does not answer channel " + std::to_string(s.channel),
                    false);
            if (r.noPause)
                return retryLiveTrace(p, m,
                                      "the recorder sends channel " + std::to_string(s.channel) +
                                          " without pausing: no pause of 0.1 s within 5 s shows "
                                          "where its words begin",
                                      false);
        }
        return Screen::MainMenu;
    }
    // The display data menu draws its window over the screen on view, so the main menu image has
    // to be back first.
    pc::restoreScreen(m, p.mainMenuImage, d.drawPage, d.snowSuppression);
    return Screen::DisplayDataMenu;
}

}  // namespace orvex
