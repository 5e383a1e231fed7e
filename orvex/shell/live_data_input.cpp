/*
 * Runs the live trace on its own copy of the settings it needs and turns the result into the next
 * screen. The copy is made by liveTraceSettings and merged back by keepLiveTraceSettings before
 * the outcome is looked at, so changes made during the trace reach the program after a refusal or
 * a device error too. A refusal is shown on the screen, while a device error is reported outside
 * it.
 */
#include "live_data_input.h"

#include <iostream>
#include <string>

#include "acquisition/live_trace.h"
#include "platform/serial_port.h"
#include "platform/text_screen.h"
#include "window/line_message.h"
#include "window/menu_bar.h"

namespace orvex {
LiveTraceSettings liveTraceSettings(const Settings& s) {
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

// The rates, times, port and bit format in `s` stay as they were, whatever the trace did with its
// copy.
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
    LiveTraceSettings trace = liveTraceSettings(s);
    LiveTraceResult r = runLiveTrace(m, d, trace, p.sampleBlock);
    keepLiveTraceSettings(s, trace);

    using Outcome = LiveTraceResult::Outcome;
    if (r.outcome == Outcome::Refused) {
        showLineMessage(m, d, r.reason);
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
        const std::string option = "--com" + std::to_string(r.port);
        const std::string variable = "ORVEX_COM" + std::to_string(r.port);
        const std::string source = pc::serialDeviceSource(m, r.port);
        if (r.serialFault) {
            // For port 2, a source of "ORVEX_COM2" gives a hint that names both --com2 and the
            // variable, and a source of "--com2" keeps this text alone. The simulator's hint drops
            // the advice.
            std::string hint = "choose the recorder's device with " + option;
            if (source == variable)
                hint = "the device came from " + variable + "; " + hint + " or " + variable;
            else if (source == "--simulated-recorder")
                hint = "the device is the recorder simulator of --simulated-recorder";
            else if (source != option)
                hint = "the device is " + source + "; " + hint + " or " + variable;
            std::cerr << "orvex: live trace stopped: " << name << " " << r.reason << " (" << hint
                      << ")\n";
        } else {
            // Only this branch writes to the event log.
            pc::logEvent(m, "file error " + r.reason);
            std::cerr << "orvex: live trace stopped: " << r.reason << "\n";
        }
        return Screen::MainMenu;
    }

    returnToTextScreen(m, d);
    // A set size of 0 means that no block was captured. The saved size takes its place, so the
    // next screens do not work with a count of 0.
    if (s.setSize == 0) {
        s.setSize = p.savedSettings.setSize;
        return Screen::MainMenu;
    }
    pc::restoreScreen(m, p.mainMenuImage, d.drawPage, d.snowSuppression);
    return Screen::DisplayDataMenu;
}

}  // namespace orvex
