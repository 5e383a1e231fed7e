#include "driver.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "paths.h"
#include "suds/suds_file.h"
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

bool isNone(const std::string& text) {
    return text.compare(0, 4, "none") == 0;
}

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
                state.outputDir = "none";
            } else {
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

// The identity of the file `path` names (links followed); false when there is none.
bool identityOf(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

// True when both paths exist and are the same file.
bool sameFile(const std::string& a, const std::string& b) {
    FileIdentity first, second;
    return identityOf(a, first) && identityOf(b, second) && first == second;
}

// Refuses an output that exists and is the input or an input still to come; true when
// refused, after the message.
bool outputOverInput(const std::string& inputPath, const std::string& outputPath,
                     std::span<const FileIdentity> laterInputs) {
    FileIdentity output;
    if (!identityOf(outputPath, output)) return false;
    if (sameFile(inputPath, outputPath)) {
        std::printf("ERROR: Output file is the input file: %s\n", outputPath.c_str());
        return true;
    }
    for (const FileIdentity& later : laterInputs) {
        if (later == output) {
            std::printf("ERROR: Output file is a later input file of this run: %s\n",
                        outputPath.c_str());
            return true;
        }
    }
    return false;
}

void closeFiles(ConverterState& state) {
    if (state.outputHandle != suds::kNoSudsHandle) suds::closeSudsFile(state.outputHandle);
    state.outputHandle = suds::kNoSudsHandle;
    closeMseedOutput(state.mseed);
    state.input.reset();
}

}  // namespace

bool isSwitch(const std::string& argument) {
    if (argument.empty()) return false;
    if (argument[0] == '-') return true;
    if (argument[0] != '/' || argument.find('/', 1) != std::string::npos) return false;
    struct stat info {};
    return ::lstat(argument.c_str(), &info) != 0;
}

std::vector<std::string> expandArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> expanded;
    for (const std::string& argument : arguments) {
        bool pattern = argument.find_first_of("*?") != std::string::npos;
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

int convertFile(ConverterState& state, const std::string& inputPath, const std::string& outputPath,
                std::span<const FileIdentity> laterInputs) {
    const std::string mseedPath = state.writeMseed ? outputPath + kMseedSuffix : std::string();
    if (state.verbose) {
        std::printf(" Input filespec: %s\n", inputPath.c_str());
        std::printf("Output filespec: %s\n\n", outputPath.c_str());
    } else {
        std::printf("%s\n", inputPath.c_str());
    }
    int result = readRecorderHeader(state, inputPath);
    if (result == kStepSucceeded &&
        (outputOverInput(inputPath, outputPath, laterInputs) ||
         (state.writeMseed && outputOverInput(inputPath, mseedPath, laterInputs))))
        result = kStepFailed;
    if (result == kStepSucceeded) result = writeStationStructs(state, outputPath);
    if (result == kStepSucceeded && state.writeMseed) {
        if (sameFile(outputPath, mseedPath)) {
            std::printf("ERROR: miniSEED file is the SUDS file: %s\n", mseedPath.c_str());
            result = kStepFailed;
        } else {
            result = openMseedFile(state, mseedPath);
        }
    }
    if (result == kStepSucceeded) result = writeChannelTraces(state, inputPath);
    // The outcome of the closes is not examined: every write was already pushed to the file.
    closeFiles(state);
    return result;
}

int runTorval(const std::vector<std::string>& arguments) {
    std::printf("KR70 -> SUDS data file converter, Version %.4s\n", kVersion);
    std::fputs(kNotice, stdout);

    std::vector<std::string> args = expandArguments(arguments);
    if (args.empty() || (!args[0].empty() && args[0][0] == '?') ||
        (args[0].size() > 1 && args[0][1] == '?')) {
        std::fputs(kUsage, stdout);
        return 1;
    }

    // Where each input argument stands in the run, and the files the inputs name now: no
    // output of the run may replace an input still to come.
    std::vector<FileIdentity> inputs;
    std::vector<std::size_t> inputsThrough(args.size(), 0);  // inputs up to argument i
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string path;
        FileIdentity identity;
        if (!isSwitch(args[i]) && makeAbsolutePath(args[i], path) && identityOf(path, identity))
            inputs.push_back(identity);
        inputsThrough[i] = inputs.size();
    }

    ConverterState state;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        if (isSwitch(argument)) {
            applySwitch(state, argument);
            continue;
        }
        if (isNone(argument)) return 1;
        std::string input;
        if (!makeAbsolutePath(argument, input)) {
            std::printf("Invalid input filespec: %s\n", argument.c_str());
            return 1;
        }
        std::string name = fileNamePart(input);
        std::string spec = isNone(state.outputDir) ? "s" + name : state.outputDir + name;
        std::string output;
        if (!makeAbsolutePath(spec, output)) {
            std::printf("Invalid output filespec: %s\n", spec.c_str());
            return 1;
        }
        std::span<const FileIdentity> laterInputs =
            std::span<const FileIdentity>(inputs).subspan(inputsThrough[i]);
        if (convertFile(state, input, output, laterInputs) != kStepSucceeded) return 1;
    }
    return 0;
}

}  // namespace torval
