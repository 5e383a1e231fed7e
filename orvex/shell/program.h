// shell/: the program's screens and its state, the top of the house: start-up, the main,
// setup and display data menus, settings and ORVEX.CFG, sample files, the time-series and
// spectrum plots, the simulator's prompts, the live data entry and the exit. It may include
// every folder below it; nothing below includes it.
//
// The program's own state, owned by main for the whole run and passed by reference to every
// screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/live_sink.h"
#include "acquisition/sample_block.h"
#include "data_plot.h"
#include "palib/show_plot.h"
#include "platform/text_screen.h"
#include "settings.h"
#include "window/display_state.h"
#include "window/menu_bar.h"

namespace orvex {

// The program's version, shown in the main menu's title and by --version.
inline constexpr const char* kVersionMajor = "2";
inline constexpr const char* kVersionMinor = "22";
inline std::string versionText() {
    return std::string(kVersionMajor) + "." + kVersionMinor;
}

struct Program {
    std::string commandLine;  // the words searched for switches
    Settings currentSettings;
    Settings savedSettings;
    std::vector<int16_t> sampleBlock;  // positions 0..8192, filled from 1
    PlotSeries plotSeries;             // positions 0..8192, used from 1
    DisplayState display;
    pc::ScreenImage mainMenuImage{};
    pc::ScreenImage displayDataMenuImage{};
    MenuBar mainMenu;
    PlotRequest plotTexts;       // the display data menu's plots: texts, window, options
    std::string sampleFileName;  // the last name entered to read or write a sample file
    std::string versionMajor;
    std::string versionMinor;
    bool exiting = false;  // the exit sequence has begun

    // The station beside the program (main sets these): station mode runs the live trace in
    // place of the main menu; the sink gets the trace's blocks and the program's state.
    bool stationMode = false;
    const LiveSink* liveSink = nullptr;
    double retrySeconds = 0;          // station mode's last back-off, 0 before any failure
    bool lineCapacityWarned = false;  // station mode warned of a rate the line cannot carry
};

}  // namespace orvex
