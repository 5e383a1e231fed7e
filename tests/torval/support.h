// Test support: running the programs, building recorder files from a few parameters, and
// the expected SUDS bytes, written here from the file layout independently of the program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tvtest {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `binary` with `args` in directory `cwd`, capturing both streams. A `fileSizeLimit` of
// 0 or more caps the size of every file the program writes (a write beyond it fails with
// "File too large" instead of raising a signal).
// Descriptors listed in `closedFds` are closed in the program (their output is lost).
RunResult run(const std::string& binary, const std::vector<std::string>& args, const fs::path& cwd,
              long long fileSizeLimit = -1, const std::vector<int>& closedFds = {});
RunResult runTorval(const std::vector<std::string>& args, const fs::path& cwd,
                    long long fileSizeLimit = -1);
RunResult runSudsinfo(const std::vector<std::string>& args, const fs::path& cwd);
RunResult runTorvalClosing(const std::vector<std::string>& args, const fs::path& cwd,
                           const std::vector<int>& closedFds);

// How a run is started, beyond its arguments and directory.
struct RunOptions {
    long long fileSizeLimit = -1;   // as for run()
    bool fileSizeSignal = false;    // ... but SIGXFSZ left at its default, as a shell does
    bool outputToGonePipe = false;  // standard output a pipe whose reader has gone
    int user = -1;                  // run as this user id, with its group (needs root)
    std::vector<int> closedFds;
};
RunResult runTorvalWith(const std::vector<std::string>& args, const fs::path& cwd,
                        const RunOptions& options);

// Starts torval in `cwd` with its standard output and error appended to `log` (as a shell's
// ">>" does), without waiting; the child's pid. It never dumps core.
int startTorval(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& log);
// Waits for the child: its exit code, or 128 + the signal that ended it.
int waitFor(int pid);

// The names in a directory, hidden ones included, sorted.
std::vector<std::string> entriesOf(const fs::path& dir);

// A fresh scratch directory per test, removed afterwards.
struct ScratchDir {
    fs::path path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

using Frame = std::array<int16_t, 3>;

// The sample of `channel` (0 to 2) in frame `i` that the generator writes.
int16_t sampleAt(int64_t i, int channel);

struct Recorder {
    std::vector<std::string> lines = {
        "KR70 FIELD RECORDER",
        "TEST",
        "12:34:56 02/04/90",
        "",
        "",
        "",
        "",
        "ABC",
        "34\xF8"
        "12,30 N",
        "118\xF8"
        "30,00 W",
        "1234",
        "END",
    };
    int64_t frames = 4;
    std::string trailing;     // bytes after the last whole frame
    bool padToHeader = true;  // pad the header area to 1078 bytes
};

// Header lines joined with CR LF, padded with zeros to 1078 bytes, then the frames.
std::string recorderBytes(const Recorder& recorder);

struct ExpectedFile {
    std::string station = "ABC";
    double latitude = 0.0;
    double longitude = 0.0;
    float elevation = 0.0f;
    double startTime = 0.0;
    int64_t frames = 0;
};

// The SUDS file the converter must write for a header with these values and the generator's
// samples: Detector, three StationComp, three DescripTrace each followed by its samples.
std::string expectedSuds(const ExpectedFile& expected);

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);

// Little-endian readers for checking single fields of an output file.
int16_t i16At(const std::string& bytes, std::size_t offset);
int32_t i32At(const std::string& bytes, std::size_t offset);
float f32At(const std::string& bytes, std::size_t offset);
double f64At(const std::string& bytes, std::size_t offset);

// Offsets of fields in a converted file (tag 12 bytes before each body).
constexpr std::size_t kFirstStationComp = 36;             // body at 48
constexpr std::size_t kStationCompSize = 88;              // tag + body
constexpr std::size_t kFirstDescripTrace = 300;           // body at 312
std::size_t descripTraceAt(int channel, int64_t frames);  // channel 1 to 3, tag offset

// The console text the program prints before anything else.
extern const std::string kBanner;

}  // namespace tvtest
