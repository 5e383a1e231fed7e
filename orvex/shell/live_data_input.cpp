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
        const std::string name = pc::portName(r.port);
        const std::string option = "--com" + std::to_string(r.port);
        if (r.serialFault) {
            pc::logEvent(m,
                         "serial error " + name + " " + r.reason + " (device of " + option + ")");
            std::cerr << "orvex: live trace stopped: " << name << " " << r.reason
                      << " (choose the recorder's device with " << option << ")\n";
        } else {
            pc::logEvent(m, "file error " + r.reason);
            std::cerr << "orvex: live trace stopped: " << r.reason << "\n";
        }
        return Screen::MainMenu;
    }

    returnToTextScreen(m, d);
    if (s.setSize == 0) {
        s.setSize = p.savedSettings.setSize;
        return Screen::MainMenu;
    }
    pc::restoreScreen(m, p.mainMenuImage, d.drawPage, d.snowSuppression);
    return Screen::DisplayDataMenu;
}

}  // namespace orvex
