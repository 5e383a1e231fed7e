#include "live_data_input.h"

#include <iostream>
#include <string>

#include "acquisition/live_trace.h"
#include "platform/serial_port.h"
#include "platform/text_screen.h"
#include "window/line_message.h"

namespace orvex {
namespace {

// The 80-column text screen with page drawPage shown and written, cursor hidden at (1, 1),
// bright backgrounds.
void restoreTextScreen(Program& p, pc::Machine& m) {
    const int page = p.display.drawPage;
    pc::setTextMode(m);
    pc::setTextPages(m, page, page);
    pc::locate(m, 1, 1);
    pc::showCursor(m, false);
    pc::setBlink(m, false);
}

}  // namespace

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
    const std::string background(pc::kTextColumns, backgroundFill(d));
    for (int row = 23; row <= 25; ++row)
        pc::fastPrint(m, background, row, 1, colourAttribute(d, 7, 1), d.drawPage,
                      d.snowSuppression);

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
        restoreTextScreen(p, m);
        const std::string name = r.port == 1 ? "COM1" : "COM2";
        const std::string option = r.port == 1 ? "--com1" : "--com2";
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

    restoreTextScreen(p, m);
    if (s.setSize == 0) {
        s.setSize = p.savedSettings.setSize;
        return Screen::MainMenu;
    }
    pc::restoreScreen(m, p.mainMenuImage, d.drawPage, d.snowSuppression);
    return Screen::DisplayDataMenu;
}

}  // namespace orvex
