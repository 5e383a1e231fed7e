/*
 * Each run gets a fresh directory that serves as the child's working directory, holds its input
 * files and receives its output. runOrvex fills it, forks and executes the binary there, waits
 * with a limit and records exit status and standard error. The accessors of OrvexRun read the
 * directory again on each call and turn files into rows, attribute bytes or pixels, so they are of
 * use only while the test is still running. A test listener shared by the runs deletes the
 * directories after a passing test.
 */
#include "orvex_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "temp_dir.h"

namespace orvex::testing_support {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a dump that was never written shows up
// as zero rows or no events.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::u32string decodeUtf8(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow, and 0x3F >> extra masks off its length bits.
        // E2 94 80 has extra 2: E2 & 0x0F is 2, then 2 << 6 | 0x14 is 0x94, and 0x94 << 6 | 0 is
        // U+2500. Malformed input is not detected; a sequence cut off at the end yields the bits
        // read so far.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out += cp;
        i += extra + 1;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // Empty lines inside the text are kept as rows, while a final newline adds none: "a\n\nb\n"
    // gives three lines.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Directories of the runs of the current test, removed at its end.
struct RunDirectories : testing::EmptyTestEventListener {
    std::vector<fs::path> made;
    void OnTestEnd(const testing::TestInfo& info) override {
        for (const fs::path& dir : made) {
            // This looks at the whole test's result, so one failed check keeps the directories of
            // all runs the test made.
            if (info.result()->Failed())
                std::cerr << "kept " << dir << " of the failed test\n";
            else
                fs::remove_all(dir);
        }
        made.clear();
    }
};

RunDirectories& runDirectories() {
    static RunDirectories* listener = [] {
        auto* l = new RunDirectories;
        // The listener list takes ownership of the pointer, so it is never deleted here. The
        // static initialiser appends it once, on the first run, which is early enough for that
        // same test's OnTestEnd.
        testing::UnitTest::GetInstance()->listeners().Append(l);
        return l;
    }();
    return *listener;
}

}  // namespace

std::string TextDump::cells(int row, int column, int count) const {
    std::string out;
    // Both at() calls throw std::out_of_range for a cell outside the dump; row 0 does too, since
    // -1 converts to a huge index.
    const std::u32string& r = rows.at(row - 1);
    for (int k = 0; k < count; ++k) appendUtf8(out, r.at(column - 1 + k));
    return out;
}

TextDump OrvexRun::text(const std::string& name) const {
    TextDump dump;
    for (const std::string& line : lines(readFile(directory / name)))
        dump.rows.push_back(decodeUtf8(line));
    // 25 rows of text or of a graphics text grid, 43 rows in the EGA plot layout.
    EXPECT_TRUE(dump.rows.size() == 25u || dump.rows.size() == 43u) << name;
    return dump;
}

AttrsDump OrvexRun::attrs(const std::string& name) const {
    AttrsDump dump;
    for (const std::string& line : lines(readFile(directory / name))) {
        std::vector<uint8_t> row;
        // Cells are two hex digits with nothing between them: "1F07" gives 0x1F and 0x07. A lone
        // digit at the end is dropped, and stoi throws when a pair does not start with a hex
        // digit.
        for (size_t k = 0; k + 1 < line.size(); k += 2)
            row.push_back(static_cast<uint8_t>(std::stoi(line.substr(k, 2), nullptr, 16)));
        dump.rows.push_back(row);
    }
    // 25 rows of text or of a graphics text grid, 43 rows in the EGA plot layout.
    EXPECT_TRUE(dump.rows.size() == 25u || dump.rows.size() == 43u) << name;
    return dump;
}

Shot OrvexRun::shot(const std::string& name) const {
    Shot shot;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::string path = (directory / name).string();
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path;
        return shot;
    }
    // The format must be set between the two read calls: libpng converts to it, and PNG_IMAGE_SIZE
    // depends on it. Either failure returns an empty Shot, on which at() throws.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << "cannot decode " << path;
        return shot;
    }
    shot.width = static_cast<int>(image.width);
    shot.height = static_cast<int>(image.height);
    for (size_t k = 0; k + 2 < rgb.size(); k += 3)
        shot.pixels.push_back((uint32_t{rgb[k]} << 16) | (uint32_t{rgb[k + 1]} << 8) | rgb[k + 2]);
    return shot;
}

std::vector<std::string> OrvexRun::events() const {
    return lines(readFile(directory / "events.log"));
}

std::string OrvexRun::sent(int port) const {
    return readFile(directory / (port == 1 ? "com1.dev" : "com2.dev"));
}

std::string OrvexRun::file(const std::string& name) const {
    return readFile(directory / name);
}

OrvexRun runOrvex(const std::vector<std::string>& script, const std::vector<std::string>& arguments,
                  const Files& files) {
    OrvexRun run;
    // Kept when the test fails, so it is not a TempDir.
    run.directory = makeTempDirectory("orvex-run");
    if (run.directory.empty()) return run;
    // Registered before anything is written, so the directory is dealt with at the test's end
    // however the run goes.
    runDirectories().made.push_back(run.directory);

    std::string keys;
    for (const std::string& line : script) keys += line + "\n";
    writeFile(run.directory / "keys.txt", keys);
    writeFile(run.directory / "com1.dev", "");
    writeFile(run.directory / "com2.dev", "");
    // Written last, so an entry named keys.txt or com1.dev replaces the default content.
    for (const auto& [name, bytes] : files) writeFile(run.directory / name, bytes);

    std::vector<std::string> args = {ORVEX_BINARY,  "--headless", "--keys", "keys.txt",
                                     "--event-log", "events.log", "--com1", "com1.dev",
                                     "--com2",      "com2.dev"};
    args.insert(args.end(), arguments.begin(), arguments.end());

    pid_t child = fork();
    if (child == 0) {
        // The file names in args are relative and resolve only after this change of directory.
        // ORVEX_BINARY must therefore be an absolute path, as execv searches no PATH.
        if (chdir(run.directory.c_str()) != 0) _exit(126);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nul = open("/dev/null", O_RDONLY);
        // The child leaves through _exit so that it does not run the test program's exit handlers
        // or flush its copied buffers. A status of 126 means the set-up failed, 127 that execv
        // did.
        if (err < 0 || out < 0 || nul < 0) _exit(126);
        dup2(nul, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Keeps settings in the tester's own environment from reaching the run.
        unsetenv("ORVEX_COM1");
        unsetenv("ORVEX_COM2");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // A run that does not end within a minute is stopped and reported.
    int waitStatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &waitStatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Reaps the killed child. It ended by a signal, so WIFEXITED is false below and status
            // stays -1.
            waitpid(child, &waitStatus, 0);
            ADD_FAILURE() << "orvex did not end: " << keys;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(waitStatus)) run.status = WEXITSTATUS(waitStatus);
    run.errors = readFile(run.directory / "stderr.txt");
    return run;
}

}  // namespace orvex::testing_support
