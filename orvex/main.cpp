// orvex: options, the emulated PC and its backend, then the program.
//
// Options begin with "--" and are never searched for the program's switches; every other
// argument is joined with blanks into the command-line text that the switches ("/T12",
// "/B", ...) are looked for in. So a path given to an option may hold "/B".
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/headless_backend.h"
#include "frontend/sdl_backend.h"
#include "platform/input.h"
#include "platform/machine.h"
#include "platform/stop_request.h"
#include "shell/program.h"
#include "shell/start_up.h"
#include "simulated_recorder.h"
#include "station_run.h"

namespace {

// Printed on stdout by --help, which then ends with status 0. An option's line here has no effect
// on parsing: its name must also be known to parseOptions, either in one of its two name lists or
// through isStationOption.
constexpr const char* kUsage =
    "usage: orvex [options] [/T12] [/T16] [/TNOS] [/B] [/CGA]\n"
    "  --headless            run without a window\n"
    "  --keys FILE           drive the program with a key script (implies --headless)\n"
    "  --event-log FILE      append one line per device event (beep, serial traffic)\n"
    "  --adapter NAME        vga (default), ega, ega64, cga or mono\n"
    "  --com1 DEVICE         host device of COM1 (default $ORVEX_COM1 or /dev/ttyS0)\n"
    "  --com2 DEVICE         host device of COM2 (default $ORVEX_COM2 or /dev/ttyS1)\n"
    "  --simulated-recorder  COM1 is the recorder simulator recsim on a pseudo-terminal\n"
    "  --simulated-recorder-args ARGS  options for recsim, e.g. \"--event 1=60:4:3000\"\n"
    "                        (split into words without a shell, as --on-event's CMD)\n"
    "  --scale N             initial window size as a multiple of 640 x 480 (default 2)\n"
    "  --no-mouse            run without a mouse driver\n"
    "station (see the README's Station section):\n"
    "  --station             run unattended in the live trace, retrying after failures\n"
    "  --stream NET.STA[.LOC]  stream codes (default XX.ORVX)\n"
    "  --channels A,B,C      channel codes of recorder channels 1 to 3 (default Z,N,E: EHZ..)\n"
    "  --archive DIR         keep a miniSEED archive (SDS layout) in DIR\n"
    "  --seedlink [ADDR:]PORT  serve SeedLink (address 127.0.0.1 unless given)\n"
    "  --seedlink-buffer HOURS  hours of data kept for SeedLink clients (default 24)\n"
    "  --seedlink-clients N  SeedLink connections at once (default 1000)\n"
    "  --seedlink-per-address N  SeedLink connections from one address, loopback exempt\n"
    "                        (default 20, 0: no limit)\n"
    "  --trigger STA,LTA,ON,OFF[,MIN]  STA/LTA event trigger (seconds, ratios, seconds)\n"
    "  --trigger-band LOW,HIGH  band-pass the trigger's samples first (Hz)\n"
    "  --on-event CMD        run CMD for each event (see the README)\n"
    "  --http [ADDR:]PORT    serve the page, FDSN web services and SeedLink over WebSocket\n"
    "                        (address 127.0.0.1 unless given)\n"
    "  --http-clients N      HTTP connections at once, WebSocket ones included (default 256)\n"
    "  --http-per-address N  HTTP connections from one address, loopback exempt\n"
    "                        (default 64, 0: no limit)\n"
    "  --web DIR             the page's files (default: the page installed or built beside\n"
    "                        orvex, see the README)\n"
    "  --coordinates LAT,LON,ELEV  the station's place (degrees, metres) for the services\n"
    "  --site NAME           the station's site name for the services\n"
    "  --sensitivity COUNTS_PER_M_PER_S[,HZ]  give the channels a response (default: none)\n"
    "  --time-correction SECONDS  the recorder's known delay: times are moved earlier by it\n"
    "  --help                show this text\n"
    "  --version             show the version\n";

// What parseOptions gathers and main reads afterwards. A field keeps its default when its option
// is absent, and of a repeated option with a value stored here the last one wins. headless is only
// ever switched on, so nothing later on the command line brings the window back.
struct Options {
    bool headless = false;
    bool noMouse = false;
    bool simulatedRecorder = false;
    // Optional so that an empty value still counts as given: it too is refused without
    // --simulated-recorder.
    std::optional<std::string> simulatorArgs;  // --simulated-recorder-args
    std::vector<std::string> simulatorWords;   // ... split into recsim's arguments
    std::string keys;
    std::string eventLog;
    pc::Adapter adapter = pc::Adapter::Vga;
    std::string com1;
    std::string com2;
    // Follows com1 through each override (default, environment, option, simulator) and ends up in
    // the port's deviceSource, so the two must change together.
    std::string com1Source;  // what chose the device, for messages
    std::string com2Source;
    int scale = 2;
    std::vector<std::string> words;  // everything that is not an option
    orvex::StationCommandLine station;
};

// A variable that is set but empty counts as unset. The result is a copy, so it does not depend on
// the environment staying as it is.
std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : fallback;
}

// Names match exactly, in lower case. On false, `adapter` keeps the value it had.
bool parseAdapter(const std::string& name, pc::Adapter& adapter) {
    if (name == "vga")
        adapter = pc::Adapter::Vga;
    else if (name == "ega")
        adapter = pc::Adapter::Ega;
    else if (name == "ega64")
        adapter = pc::Adapter::Ega64;
    else if (name == "cga")
        adapter = pc::Adapter::Cga;
    else if (name == "mono")
        adapter = pc::Adapter::Mono;
    else
        return false;
    return true;
}

// Returns -1 to go on, otherwise the exit status.
int parseOptions(int argc, char** argv, Options& o) {
    // Set before the loop so that --com1 and --com2 override the environment, which in turn
    // overrides the built-in names.
    o.com1 = fromEnvironment("ORVEX_COM1", "/dev/ttyS0");
    o.com2 = fromEnvironment("ORVEX_COM2", "/dev/ttyS1");
    // With an empty fallback, an unset and an empty variable both come back empty, which is
    // exactly when the line for com1 took the built-in name. The source therefore always agrees
    // with the device.
    o.com1Source = fromEnvironment("ORVEX_COM1", "").empty() ? "the default" : "ORVEX_COM1";
    o.com2Source = fromEnvironment("ORVEX_COM2", "").empty() ? "the default" : "ORVEX_COM2";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. "/B" or "-x" goes to the program's words.
        if (arg.rfind("--", 0) != 0) {
            o.words.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2);
        std::string value;
        bool inlineValue = false;
        // Splits at the first '=' only, so a value may hold more of them:
        // "--simulated-recorder-args=--event 1=60:4:3000" gives the value "--event 1=60:4:3000".
        // The value has to be taken before `name` is cut short.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        // A new option needs its name in one of these two lists as well as a line below that
        // stores it; a name in neither list is refused unless it is a station option.
        bool takesValue = name == "keys" || name == "event-log" || name == "adapter" ||
                          name == "com1" || name == "com2" || name == "scale" ||
                          name == "simulated-recorder-args";
        bool flag = name == "headless" || name == "no-mouse" || name == "help" ||
                    name == "version" || name == "simulated-recorder";
        bool stationValue = false;
        // The conditional picks a variable, not a value: a station option sets takesValue or flag,
        // as stationValue says after the call. From here on both kinds pass the same checks.
        if (orvex::isStationOption(name, stationValue)) (stationValue ? takesValue : flag) = true;
        if (!takesValue && !flag) {
            std::cerr << "orvex: unknown option --" << name << " (see --help)\n";
            return 2;
        }
        // "--headless=no" is refused here rather than taken as --headless.
        if (flag && inlineValue) {
            std::cerr << "orvex: option --" << name << " takes no value\n";
            return 2;
        }
        // The next argument is taken as the value whatever it looks like, and stepping `i` keeps
        // it out of the words. An inline empty value, as in "--com1=", counts as given and takes
        // nothing from the next argument.
        if (takesValue && !inlineValue) {
            if (i + 1 >= argc) {
                std::cerr << "orvex: option --" << name << " needs a value\n";
                return 2;
            }
            value = argv[++i];
        }
        // Help and version act as soon as they are reached: "--help --scale 99" prints the text,
        // while "--scale 99 --help" ends with status 2 at the scale.
        if (name == "help") {
            std::cout << kUsage;
            return 0;
        }
        if (name == "version") {
            std::cout << "orvex " << orvex::versionText() << "\n";
            return 0;
        }
        // Only stored here; main gets any refusal from stationOptionsFrom once the whole command
        // line is read.
        if (orvex::isStationOption(name, stationValue))
            orvex::setStationOption(o.station, name, value);
        if (name == "headless") o.headless = true;
        if (name == "no-mouse") o.noMouse = true;
        if (name == "simulated-recorder") o.simulatedRecorder = true;
        if (name == "simulated-recorder-args") o.simulatorArgs = value;
        if (name == "keys") {
            o.keys = value;
            o.headless = true;
        }
        if (name == "event-log") o.eventLog = value;
        if (name == "com1") {
            o.com1 = value;
            o.com1Source = "--com1";
        }
        if (name == "com2") {
            o.com2 = value;
            o.com2Source = "--com2";
        }
        if (name == "adapter" && !parseAdapter(value, o.adapter)) {
            std::cerr << "orvex: unknown adapter " << value << " (vga, ega, ega64, cga or mono)\n";
            return 2;
        }
        if (name == "scale") {
            // strtol stops at the first character it cannot use, so "2x" leaves `end` at the x and
            // is refused. An empty value leaves `end` at the terminator and needs its own test. A
            // number too large for long comes back as the limit of long, which the range check
            // catches, and the range also makes the cast to int lossless.
            char* end = nullptr;
            long scale = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || scale < 1 || scale > 16) {
                std::cerr << "orvex: --scale needs a whole number from 1 to 16\n";
                return 2;
            }
            o.scale = static_cast<int>(scale);
        }
    }
    // Checked after the loop so that the two simulator options may come in either order.
    if (o.simulatorArgs) {
        if (!o.simulatedRecorder) {
            std::cerr << "orvex: --simulated-recorder-args needs --simulated-recorder\n";
            return 2;
        }
        if (std::string error = orvex::simulatorArguments(*o.simulatorArgs, o.simulatorWords);
            !error.empty()) {
            std::cerr << "orvex: --simulated-recorder-args: " << error << "\n";
            return 2;
        }
    }
    return -1;
}

// Stopped at every end of the program, also by std::exit from deep inside a screen (the
// window's close button) through the atexit handler.
orvex::SimulatedRecorder simulated;

// atexit calls a function without arguments, so the simulator's state has to live outside main.
void stopSimulated() {
    orvex::stopSimulatedRecorder(simulated);
}

}  // namespace

// Status 2 means a refused command line and status 1 a start-up step that failed. All options are
// checked before the first step with an effect outside the process, so a refused command line
// leaves no simulator, log or window behind.
int main(int argc, char** argv) {
    // A peer that goes away (a socket reset mid-answer, a closed pipe) is the error of the one
    // write to it, never the end of the program: every write reports EPIPE instead. Commands
    // the program starts get the signal's default back (station/trigger/alarm_command.cpp).
    ::signal(SIGPIPE, SIG_IGN);
    Options options;
    // -1 goes on; 0 after --help or --version ends the program here just as an error does.
    if (int status = parseOptions(argc, argv, options); status >= 0) return status;
    orvex::StationSetup stationSetup;
    if (std::string refusal = orvex::stationOptionsFrom(options.station, stationSetup);
        !refusal.empty()) {
        std::cerr << "orvex: " << refusal << "\n";
        return 2;
    }
    // SIGTERM, SIGINT and SIGHUP end the program the way F6 does, at its next wait.
    if (!pc::installStopSignals()) {
        std::cerr << "orvex: cannot set up the stop signals\n";
        return 1;
    }
    if (options.simulatedRecorder) {
        std::string reason;
        // The arguments must be in place before the start, which gets them only through
        // `simulated`.
        simulated.arguments = options.simulatorWords;
        if (!orvex::startSimulatedRecorder(simulated, reason)) {
            std::cerr << "orvex: --simulated-recorder: " << reason << "\n";
            return 1;
        }
        // Exit handlers and the destructors of statics run in reverse order of registration and
        // construction. The static station below is constructed later, so it is destroyed before
        // the simulator is stopped.
        std::atexit(stopSimulated);
        // Replaces any --com1 or ORVEX_COM1, and must happen before initMachine is given the
        // device.
        options.com1 = simulated.link;
        options.com1Source = "--simulated-recorder";
    }

    // Declared before the backend, which is made with a reference to it: when main returns, the
    // backend is destroyed first.
    pc::Machine machine;
    pc::initMachine(machine, options.adapter, options.com1, options.com2);
    machine.com[0].deviceSource = options.com1Source;
    machine.com[1].deviceSource = options.com2Source;
    if (options.noMouse) machine.mouse.installed = false;
    if (options.simulatedRecorder) {
        // COM1 never opens the simulator's link after the simulator has gone.
        machine.com[0].guard = [&machine](pc::SerialPort& port, std::string& reason) {
            // A note is shown and logged whether or not the simulator was kept, while `reason` is
            // left to the guard's caller.
            std::string note;
            const bool kept = orvex::keepSimulatedRecorder(simulated, note, reason);
            if (!note.empty()) {
                std::cerr << "orvex: " << note << "\n";
                pc::logEvent(machine, "simulator " + note);
            }
            // Copied again at each success, so the port follows a link that has changed since the
            // start.
            if (kept) port.device = simulated.link;
            return kept;
        };
    }
    if (!options.eventLog.empty()) {
        std::string reason;
        if (!pc::openEventLog(machine, options.eventLog, reason)) {
            // A stop signal while a FIFO waited for its reader ends the program as always.
            pc::answerStopRequest(machine);
            std::cerr << "orvex: cannot open the event log " << options.eventLog << ": " << reason
                      << "\n";
            return 1;
        }
    }

    std::string error;
    std::unique_ptr<pc::Backend> backend;
    if (options.headless) {
        // A station without a key script runs until a signal ends it.
        backend =
            pc::makeHeadlessBackend(machine, options.keys, error, options.station.stationMode);
        if (!backend) {
            // As with the event log, a pending stop request is answered before the failure is
            // reported with status 1.
            pc::answerStopRequest(machine);
            std::cerr << "orvex: " << error << "\n";
            return 1;
        }
    } else {
        pc::SdlOptions sdl;
        sdl.scale = options.scale;
        backend = pc::makeSdlBackend(machine, sdl, error);
        if (!backend) {
            std::cerr << "orvex: no display could be opened (" << error
                      << "); use --headless to run without a window\n";
            return 1;
        }
    }
    // The machine gets a plain pointer and `backend` stays the owner. It is set before the station
    // and the program, which both work on this machine.
    machine.backend = backend.get();

    // The station beside the program: the archive and servers, fed by the live trace. A static
    // so that it stops however the program ends, std::exit from inside a screen included.
    static orvex::ProgramStation station;
    if (options.station.wanted() &&
        !orvex::startProgramStation(station, stationSetup, machine, error)) {
        std::cerr << "orvex: " << error << "\n";
        return 1;
    }

    orvex::Program program;
    program.stationMode = options.station.stationMode;
    program.liveSink = orvex::programStationSink(station);
    // The blank goes in only once there is text, so "/T12" and "/B" become "/T12 /B" with none at
    // the front.
    for (const std::string& word : options.words) {
        if (!program.commandLine.empty()) program.commandLine += ' ';
        program.commandLine += word;
    }
    // When this returns, main ends with status 0.
    orvex::runProgram(program, machine);
}
