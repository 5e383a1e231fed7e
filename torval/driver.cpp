/*
 * Turns the command line into a series of conversions, each making a SUDS file and, on request, a
 * miniSEED file from one recorder file. runTorval expands the arguments and walks them in order,
 * with one ConverterState that carries switch settings and open files from step to step and one
 * RunFiles that remembers the inputs and finished outputs. convertFile reads the header, checks
 * both output paths against RunFiles, writes to staging files, and passes every result after that
 * to finishOutputs. That step syncs, closes and then either commits or discards, so an output
 * reaches its final name only after all writing succeeded.
 */
#include "driver.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>

#include "paths.h"
#include "suds/suds_file.h"
#include "suds_output.h"
#include "time/suds_time.h"
#include "wildcard.h"

namespace torval {

namespace {

// The Enter-key symbol "<" followed by the box-drawing character U+2518, in UTF-8.
constexpr const char* kUsage =
    "Usage: TORVAL [switches] inputfilespec <\xE2\x94\x98\n\n"
    "inputfilespec:\n"
    "   This program performs wildcard expansion on the input\n"
    "   file specification.  Any DOS legal wildcard expression\n"
    "   is allowed. (e.g. *.*, *.WVM, 900204??.WVM)\n\n"
    "switches:\n"
    "   /V      Verbose - display; sample rate, record length, initial\n"
    "           sample time and station names for each file. (off)\n"
    "   /Opath  Output path - alternate destination directory for output\n"
    "           SUDS files. (same dir as inputfile)\n\n"
    "() indicates the default.  Arguments are not case sensitive.\n\n"
    "Output files are demultiplexed SUDS files with the same base name as\n"
    "the input file and a .DMX extension.  This program returns error\n"
    "code 1 if an error occurs, 0 for successful execution.\n";

constexpr const char* kNotice = "Writes each recorder file as a demultiplexed SUDS file.\n\n";

// Matches by prefix and in lower case only: "none" and "none.WVM" count, "None" and "non" do not.
// An empty text does not match.
bool isNone(const std::string& text) {
    return text.compare(0, 4, "none") == 0;
}

// Changes only the shared state, so a switch governs the inputs that follow it and stays in force
// until changed. A lone "-" has no letter and gets the warning for unknown switches.
void applySwitch(ConverterState& state, const std::string& argument) {
    char letter = argument.size() > 1
                      ? static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1])))
                      : '\0';
    switch (letter) {
        case 'V':
            state.verbose = true;
            break;
        case 'D':
            state.verbose = true;
            state.showStartTime = true;
            break;
        case 'M':
            state.writeMseed = true;
            break;
        case 'N': {
            std::string code;
            // substr(2) cannot throw here, because a matched letter means at least two characters.
            // A rejected code leaves the one set earlier in force.
            if (parseNetworkCode(argument.substr(2), code)) {
                state.networkCode = code;
            } else {
                std::printf("WARNING: Network code is not one or two letters or digits: %s\n\n",
                            argument.c_str());
            }
            break;
        }
        case 'O': {
            std::string path = argument.substr(2);
            if (path.empty()) {
                // A bare O switch drops a directory given earlier, so later inputs go back to the
                // default output name.
                state.outputDir = "none";
            } else if (isNone(path)) {
                // "none" marks the directory as not given, so such a directory cannot be
                // named this way: say so rather than write elsewhere without a word.
                std::fprintf(stderr,
                             "WARNING: An output path beginning with \"none\" counts as not "
                             "given: %s\n\n",
                             argument.c_str());
                state.outputDir = "none";
            } else {
                // runTorval joins directory and file name by plain concatenation, so the slash
                // must be here: "out" becomes "out/" and then "out/A.WVM".
                if (path.back() != '/') path += '/';
                state.outputDir = path;
            }
            break;
        }
        default:
            std::printf("WARNING: Unrecognized command-line switch: %s\n\n", argument.c_str());
            break;
    }
}

// A station code as a console can show it: printable ASCII as it is, every other byte
// as \xNN.
std::string shownCode(const std::string& code) {
    std::string text;
    for (char c : code) {
        auto byte = static_cast<unsigned char>(c);
        // Backslash and double quote are escaped too, since the caller prints the code between
        // quotes and a raw backslash could pass for the start of an escape.
        if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
            text += c;
        } else {
            // Five bytes hold the backslash, the x, two hex digits and the terminating null.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        }
    }
    return text;
}

// A time as "MM/DD/YYYY HH:MM:SS.sss", with the whole year whatever it is.
std::string calendarText(double time) {
    // Rounds to milliseconds before splitting, so that the carry reaches the minutes. A second of
    // 59.9996 split first would print as 60.000; rounded first, it becomes 00.000 of the next
    // minute.
    const sudstime::TimeParts p = sudstime::splitTime(std::round(time * 1000.0) / 1000.0);
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%d %02d:%02d:%06.3f", p.month, p.day, p.year,
                  p.hour, p.minute, p.second);
    return text;
}

// Whether the recording can be a miniSEED file; when not, the warning why.
bool mseedPossible(const ConverterState& state, const std::string& inputPath) {
    // Only the success of the conversion matters here; the resulting code is dropped.
    std::string code;
    if (!mseedStationCode(state.header.station, code)) {
        std::printf(
            "WARNING: Station code \"%s\" is not 1 to 5 letters or digits; no miniSEED file "
            "for: %s\n",
            shownCode(state.header.station).c_str(), inputPath.c_str());
        return false;
    }
    if (!mseedTimesFit(state.header.startTime, state.frames)) {
        const double last = mseedLastSampleTime(state.header.startTime, state.frames);
        // Repeats the test with a single frame, which covers the first sample alone. If that one
        // fits, the last sample must be the one outside.
        const bool firstOutside = !mseedTimesFit(state.header.startTime, 1);
        std::printf(
            "WARNING: The recording's %s sample, %s, lies outside the years %d to %d of "
            "miniSEED records; no miniSEED file for: %s\n",
            firstOutside ? "first" : "last",
            calendarText(firstOutside ? state.header.startTime : last).c_str(), kMseedFirstYear,
            kMseedLastYear, inputPath.c_str());
        return false;
    }
    return true;
}

void reportOutputError(const char* what, const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "ERROR: %s: %s\n       %s\n\n", what, path.c_str(), reason.c_str());
}

// Refuses an output that is an input of the run or an output it already wrote; true when
// refused, after the message.
bool outputRefused(const std::string& inputPath, const OutputFile& output, const RunFiles& run) {
    // Checked apart from run.inputs because the convertFile overload without a RunFiles passes an
    // empty list, where this is the only guard for the input. The test compares file identities,
    // not path spellings.
    FileIdentity input;
    if (output.replaces && identityOf(inputPath, input) && input == output.existing) {
        std::printf("ERROR: Output file is the input file: %s\n", output.shown.c_str());
        return true;
    }
    // An output that replaces nothing cannot be one of the inputs found at the start, so the loop
    // is skipped for it. The index against run.current tells whether the clash is with this input,
    // an earlier or a later one.
    for (std::size_t i = 0; i < run.inputs.size() && output.replaces; ++i) {
        const RunFiles::Input& other = run.inputs[i];
        if (!other.exists || !(other.identity == output.existing)) continue;
        if (i == run.current) {
            std::printf("ERROR: Output file is the input file: %s\n", output.shown.c_str());
        } else if (i < run.current) {
            std::printf("ERROR: Output file is an earlier input file of this run: %s\n",
                        output.shown.c_str());
        } else {
            std::printf("ERROR: Output file is a later input file of this run: %s\n",
                        output.shown.c_str());
        }
        return true;
    }
    for (const RunFiles::Written& written : run.written) {
        // The path catches the same target named twice; the identity catches an existing file
        // reached through another path.
        if (written.target == output.target ||
            (output.replaces && written.identity == output.existing)) {
            std::printf(
                "ERROR: Output file was already written by this run: %s\n"
                "       from %s, and again from %s\n",
                output.shown.c_str(), written.input.c_str(), inputPath.c_str());
            return true;
        }
    }
    return false;
}

// Ends one conversion. After a successful one both files go to the disk and then into
// place; otherwise they are closed and removed. The result of the whole.
int finishOutputs(ConverterState& state, const std::string& inputPath, OutputFile& suds,
                  OutputFile& mseed, RunFiles& run, int result) {
    // Once ok turns false it stays false, and later steps still close files but print no further
    // sync or close errors.
    bool ok = result == kStepSucceeded;
    if (state.outputHandle != suds::kNoSudsHandle) {
        if (ok && suds::syncSudsFile(state.outputHandle) == suds::kSudsFailed) {
            reportSudsError();
            ok = false;
        }
        // The close stands first in the condition so that it runs after a failure as well; with
        // the operands swapped, a failed conversion would leave the handle open.
        if (suds::closeSudsFile(state.outputHandle) == suds::kSudsFailed && ok) {
            reportSudsError();
            ok = false;
        }
        // The state is used again for the next input, which must not find a handle that is already
        // closed.
        state.outputHandle = suds::kNoSudsHandle;
    }
    if (isOpen(state.mseed)) {
        if (ok && !syncMseedOutput(state.mseed)) {
            std::fprintf(stderr, "%s\n", state.mseed.error.c_str());
            ok = false;
        }
        closeMseedOutput(state.mseed);
    }
    state.input.reset();
    std::vector<OutputFile*> outputs;
    for (OutputFile* output : {&suds, &mseed}) {
        // An output that was never staged, such as the miniSEED file when none is wanted, has
        // neither a staging name nor a descriptor and is left out.
        if (!output->staging.empty() || output->unnamed.valid()) outputs.push_back(output);
    }
    if (!ok) {
        for (OutputFile* output : outputs) discardOutput(*output);
        return kStepFailed;
    }
    std::string failed, reason;
    if (!commitOutputs(outputs, failed, reason)) {
        reportOutputError("Unable to put the output file in place", failed, reason);
        return kStepFailed;
    }
    for (const OutputFile* output : outputs) {
        RunFiles::Written written{output->target, {}, inputPath};
        // Taken after the commit, when the target path names the new file; before it, the path
        // would still lead to the replaced file or to nothing.
        identityOf(output->target, written.identity);
        run.written.push_back(written);
    }
    return ok ? kStepSucceeded : kStepFailed;
}

}  // namespace

// A leading dash always makes a switch. A leading slash does so only without a second slash and
// when nothing exists at that path, so "/V" is normally a switch while "/data/A.WVM" is an input.
// By the same rule "/Oout/sub" is taken as a path, and "-Oout/sub" as a switch.
bool isSwitch(const std::string& argument) {
    if (argument.empty()) return false;
    if (argument[0] == '-') return true;
    if (argument[0] != '/' || argument.find('/', 1) != std::string::npos) return false;
    struct stat info {};
    // lstat does not follow links, so even a dangling link of that name makes the argument a path.
    return ::lstat(argument.c_str(), &info) != 0;
}

// Puts the matches where the pattern stood, which keeps switches ahead of the inputs they govern.
// A pattern without matches stays as it is and is later treated as an ordinary name.
std::vector<std::string> expandArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> expanded;
    for (const std::string& argument : arguments) {
        bool pattern = argument.find_first_of("*?") != std::string::npos;
        // argument[0] is valid because a pattern holds at least one character. Arguments that open
        // with a double quote are not expanded.
        if (pattern && argument[0] != '"' && !isSwitch(argument)) {
            std::vector<std::string> matches = expandPattern(argument);
            if (!matches.empty()) {
                expanded.insert(expanded.end(), matches.begin(), matches.end());
                continue;
            }
        }
        expanded.push_back(argument);
    }
    return expanded;
}

// Converts a single file on its own: with an empty RunFiles, no other inputs or earlier outputs
// are checked.
int convertFile(ConverterState& state, const std::string& inputPath,
                const std::string& outputPath) {
    RunFiles run;
    return convertFile(state, inputPath, outputPath, run);
}

int convertFile(ConverterState& state, const std::string& inputPath, const std::string& outputPath,
                RunFiles& run) {
    if (state.verbose) {
        std::printf(" Input filespec: %s\n", inputPath.c_str());
        std::printf("Output filespec: %s\n\n", outputPath.c_str());
    } else {
        std::printf("%s\n", inputPath.c_str());
    }
    // An output of this run named as a later input (it did not exist when the run began).
    FileIdentity input;
    for (const RunFiles::Written& written : run.written) {
        if (written.target == inputPath ||
            (identityOf(inputPath, input) && input == written.identity)) {
            std::printf("ERROR: Input file was written by this run: %s\n       from %s\n",
                        inputPath.c_str(), written.input.c_str());
            return kStepFailed;
        }
    }
    // Has to come before mseedPossible, which reads the station, start time and frame count from
    // the state.
    if (readRecorderHeader(state, inputPath) != kStepSucceeded) return kStepFailed;
    // An impossible miniSEED file costs only a warning; the SUDS file is still written.
    const bool withMseed = state.writeMseed && mseedPossible(state, inputPath);

    // Both outputs are checked before either is written.
    OutputFile suds, mseed;
    std::string reason;
    if (!prepareOutput(outputPath, suds, reason)) {
        reportOutputError("Unable to open file", outputPath, reason);
        return kStepFailed;
    }
    if (withMseed && !prepareOutput(outputPath + kMseedSuffix, mseed, reason)) {
        reportOutputError("Unable to open file", outputPath + kMseedSuffix, reason);
        return kStepFailed;
    }
    if (outputRefused(inputPath, suds, run) || (withMseed && outputRefused(inputPath, mseed, run)))
        return kStepFailed;
    // The identities mean something only when both outputs replace an existing file, hence the two
    // flags before they are compared.
    if (withMseed && (mseed.target == suds.target ||
                      (mseed.replaces && suds.replaces && mseed.existing == suds.existing))) {
        std::printf("ERROR: miniSEED file is the SUDS file: %s\n", mseed.shown.c_str());
        return kStepFailed;
    }

    UniqueFd sudsFile = createStaging(suds, reason);
    if (!sudsFile.valid()) {
        reportOutputError("Unable to open file", suds.shown, reason);
        return kStepFailed;
    }
    UniqueFd mseedFile;
    if (withMseed) {
        mseedFile = createStaging(mseed, reason);
        if (!mseedFile.valid()) {
            reportOutputError("Unable to open file", mseed.shown, reason);
            // This return bypasses finishOutputs, so the SUDS staging file made just before must
            // be removed here.
            discardOutput(suds);
            return kStepFailed;
        }
    }
    int result = writeStationStructs(state, suds.shown, std::move(sudsFile));
    if (withMseed) openMseedFile(state, mseed.shown, std::move(mseedFile));
    // Traces follow only on a good start, but finishOutputs runs in either case, since it closes
    // the files and discards the staging.
    if (result == kStepSucceeded) result = writeChannelTraces(state, inputPath);
    return finishOutputs(state, inputPath, suds, mseed, run, result);
}

int runTorval(const std::vector<std::string>& arguments) {
    std::printf("KR70 -> SUDS data file converter, Version %.4s\n", kVersion);
    std::fputs(kNotice, stdout);

    std::vector<std::string> args = expandArguments(arguments);
    // "?", "/?" and "-?" ask for the usage text. The test sees the expanded list, so a first
    // argument like "A?.WVM" that matched no file ends here as well.
    if (args.empty() || (!args[0].empty() && args[0][0] == '?') ||
        (args[0].size() > 1 && args[0][1] == '?')) {
        std::fputs(kUsage, stdout);
        return 1;
    }

    // The files the inputs name now: no output of the run may replace one of them.
    RunFiles run;
    // Runs over all arguments before the first conversion, so an output can be refused for
    // clashing with an input whose turn has not come.
    for (const std::string& argument : args) {
        if (isSwitch(argument)) continue;
        RunFiles::Input input;
        if (makeAbsolutePath(argument, input.path))
            input.exists = identityOf(input.path, input.identity);
        // Added even when the path could not be resolved, so that positions here stay in step with
        // inputIndex below.
        run.inputs.push_back(input);
    }

    ConverterState state;
    std::size_t inputIndex = 0;
    for (const std::string& argument : args) {
        if (isSwitch(argument)) {
            applySwitch(state, argument);
            continue;
        }
        run.current = inputIndex++;
        if (isNone(argument)) {
            // "none" marks an input as not given, which ends the run with status 1.
            std::fprintf(stderr, "ERROR: An input beginning with \"none\" ends the run: %s\n\n",
                         argument.c_str());
            return 1;
        }
        std::string input;
        if (!makeAbsolutePath(argument, input)) {
            std::printf("Invalid input filespec: %s\n", argument.c_str());
            return 1;
        }
        std::string name = fileNamePart(input);
        // Without a directory, input "A.WVM" gives "sA.WVM"; with "out/" it gives "out/A.WVM".
        std::string spec = isNone(state.outputDir) ? "s" + name : state.outputDir + name;
        std::string output;
        if (!makeAbsolutePath(spec, output)) {
            std::printf("Invalid output filespec: %s\n", spec.c_str());
            return 1;
        }
        // The first failure ends the run with status 1. Later inputs are not tried, and outputs
        // already committed stay.
        if (convertFile(state, input, output, run) != kStepSucceeded) return 1;
    }
    return 0;
}

}  // namespace torval
