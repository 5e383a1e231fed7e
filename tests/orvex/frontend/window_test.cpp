// The real orvex in its SDL2 window on a virtual X server: keys and pointer motion sent with
// xdotool reach the program, F12 writes a screenshot of the main menu, the main menu follows the
// mouse by its motion (not by where the host pointer is), and F6, a left click on the exit item
// or a right click end the program with status 0 after telling the recorder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "x_window_image.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// Starts a program; its standard output goes to `outputFd` when given, standard error to
// `errorPath` when given.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& directory, int outputFd = -1,
            const std::string& errorPath = "", int keepFd = -1,
            const std::vector<const char*>& unset = {}) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const char* name : unset) unsetenv(name);
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (outputFd >= 0) dup2(outputFd, 1);
    if (!errorPath.empty()) {
        const int fd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
    }
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keepFd) close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Exit status of a child that ends within the timeout; nullopt (and the child killed) if not.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
}

// Runs a program to its end and returns its standard output; nullopt when it fails or hangs.
std::optional<std::string> run(const std::vector<std::string>& argv, const fs::path& directory,
                               std::chrono::milliseconds timeout = 15s) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = spawn(argv, directory, fds[1]);
    close(fds[1]);
    std::string output;
    char buffer[256];
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end && poll(&p, 1, 100) >= 0) {
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, size_t(n));
    }
    close(fds[0]);
    const std::optional<int> status = waitExit(pid, 2s);
    if (status != 0) return std::nullopt;
    return output;
}

std::string readText(const fs::path& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    // Colours of one 8 x 16 text cell (1-based row and column).
    std::set<uint32_t> cell(int row, int column) const {
        std::set<uint32_t> colours;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x)
                colours.insert(at((column - 1) * 8 + x, (row - 1) * 16 + y));
        return colours;
    }
};

std::optional<Image> readPng(const fs::path& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    Image out;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
    return out;
}

std::set<fs::path> screenshots(const fs::path& directory) {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("orvex-") && name.ends_with(".png")) found.insert(entry.path());
    }
    return found;
}

// What the X server shows of the window (its own pixels, not the program's screenshot).
std::optional<Image> windowImage(const std::string& window) {
    Image picture;
    if (!readWindowImage(window, picture.width, picture.height, picture.rgb)) return std::nullopt;
    return picture;
}

// The window shows the screenshot scaled into it by nearest pixel (the 640 x 400 text screen
// fills the 1280 x 960 window), apart from the program's mouse pointer, which only the window
// has: every mismatch lies within one arrow's size.
bool windowShows(const Image& window, const Image& shot, std::string& why) {
    if (window.width != 1280 || window.height != 960) {
        why = "window of " + std::to_string(window.width) + "x" + std::to_string(window.height);
        return false;
    }
    int left = window.width, top = window.height, right = -1, bottom = -1;
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x)
            if (window.at(x, y) !=
                shot.at(x * shot.width / window.width, y * shot.height / window.height)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return true;
    if (right - left < 24 && bottom - top < 36) return true;  // the arrow: 22 x 34 at this size
    why = "the window differs from the screenshot in x " + std::to_string(left) + ".." +
          std::to_string(right) + ", y " + std::to_string(top) + ".." + std::to_string(bottom);
    return false;
}

constexpr uint32_t kBlue = 0x0000AA, kGrey = 0xAAAAAA, kYellow = 0xFFFF55;

// Row of the highlight bar among the six menu items (rows 10 to 15), 0 when there is not
// exactly one.
int barRow(const Image& shot) {
    int found = 0;
    for (int row = 10; row <= 15; ++row)
        if (shot.cell(row, 50) == std::set<uint32_t>{kGrey}) found = found ? -1 : row;
    return std::max(found, 0);
}

// The main menu with the bar on item `item` (1 = row 10).
bool showsMainMenu(const Image& shot, int item, std::string& why) {
    if (shot.width != 640 || shot.height != 400) {
        why = "size " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
        return false;
    }
    const std::set<uint32_t> shade{kBlue, kGrey}, frame{kBlue, kYellow}, bar{kGrey}, plain{kBlue};
    struct Check {
        int row, column;
        const std::set<uint32_t>& colours;
        const char* what;
    };
    const Check checks[] = {
        {3, 5, shade, "shade background"},
        {20, 5, shade, "shade background"},
        {24, 80, plain, "selection help"},
        {8, 20, frame, "frame corner"},
        {8, 58, frame, "frame top"},
        {17, 40, frame, "frame bottom"},
        {12, 20, frame, "frame side"},
        {17, 61, frame, "frame corner"},
        {9 + item, 50, bar, "bar"},
        {9 + item, 23, item == 5 ? bar : shade, "bar text"},  // item 5 has no text
        {item == 1 ? 11 : 10, 50, plain, "item without the bar"},
        {item == 1 ? 11 : 10, 23, frame, "item text without the bar"},
    };
    for (const Check& c : checks) {
        if (shot.cell(c.row, c.column) != c.colours) {
            why = std::string(c.what) + " at row " + std::to_string(c.row) + " column " +
                  std::to_string(c.column);
            return false;
        }
    }
    return true;
}

// In a sanitizer build: the X, GL and D-Bus client libraries that SDL loads keep memory past
// the program's end, which the leak checker would report as the program's exit status. Our own
// code's leaks are checked by the unit tests and the headless program tests.
void withoutLeakReports() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = asan && *asan ? std::string(asan) + ":" : "";
    setenv("ASAN_OPTIONS", (options + "detect_leaks=0").c_str(), 1);
}

// What the recorder's port holds after a run that started and ended the recorder.
constexpr const char* kStartAndExitSent = "\rRT\rX";

struct WindowSession {
    fs::path directory;
    pid_t server = -1;
    pid_t orvex = -1;
    std::string window;

    ~WindowSession() {
        if (orvex > 0) waitExit(orvex, 0ms);
        if (server > 0) {
            kill(server, SIGTERM);
            waitExit(server, 5s);
        }
        std::error_code ignored;
        if (!directory.empty()) fs::remove_all(directory, ignored);
    }

    // A virtual screen on a free display; the server writes its number when it is ready. It
    // must not reset when its last client leaves: each xdotool run is a client of its own, and
    // a reset would put the pointer back in the middle of the screen after every one.
    void startServer() {
        directory = orvex::testing_support::makeTempDirectory("orvex-window");
        ASSERT_FALSE(directory.empty());
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        server = spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                        "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                       directory, -1, (directory / "xvfb.log").string(), ready[1]);
        close(ready[1]);
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 15000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        withoutLeakReports();
    }

    // Starts orvex (at the default scale its 1280 x 960 window fills the screen's width) with
    // fresh recorder ports and waits for its window.
    void startOrvex() {
        for (const char* port : {"com1", "com2"})
            std::fclose(std::fopen((directory / port).c_str(), "w"));
        orvex = spawn({ORVEX_BINARY, "--com1", (directory / "com1").string(), "--com2",
                       (directory / "com2").string()},
                      directory, -1, (directory / "orvex.err").string());
        const std::optional<std::string> found =
            run({"xdotool", "search", "--sync", "--name", "^ORVEX$"}, directory, 20s);
        ASSERT_TRUE(found && !found->empty()) << "no ORVEX window";
        window = found->substr(0, found->find('\n'));
    }

    // Runs one xdotool command in the focused window, then waits for the screenshot F12 writes
    // and reads it.
    std::optional<Image> shotAfter(const std::vector<std::string>& command) {
        const std::set<fs::path> before = screenshots(directory);
        if (!run({"xdotool", "windowfocus", "--sync", window}, directory)) return std::nullopt;
        if (!command.empty()) {
            std::vector<std::string> argv{"xdotool"};
            argv.insert(argv.end(), command.begin(), command.end());
            if (!run(argv, directory)) return std::nullopt;
        }
        std::this_thread::sleep_for(200ms);
        if (!run({"xdotool", "key", "F12"}, directory)) return std::nullopt;
        for (int tries = 0; tries < 100; ++tries) {
            std::this_thread::sleep_for(50ms);
            for (const fs::path& p : screenshots(directory)) {
                if (before.count(p)) continue;
                std::this_thread::sleep_for(100ms);  // let the writer finish
                return readPng(p);
            }
        }
        return std::nullopt;
    }

    // The row of the bar once the main menu is on view (composed on a hidden page and shown at
    // once: shots are taken until two in a row show it), 0 when it does not settle.
    int settledBarRow() {
        int row = 0, previous = 0;
        for (int tries = 0; tries < 10 && !(row && row == previous); ++tries) {
            previous = row;
            const std::optional<Image> shot = shotAfter({});
            row = shot && shot->width == 640 && shot->height == 400 ? barRow(*shot) : 0;
        }
        return row == previous ? row : 0;
    }

    // Whether the main menu shows its bar on `expected` after an xdotool command, within a few
    // shots (a loaded machine may take a while to get to the command); `why` tells what was
    // seen when not.
    bool barReaches(const std::vector<std::string>& command, int expected, std::string& why) {
        for (int tries = 0; tries < 8; ++tries) {
            if (tries > 0) std::this_thread::sleep_for(250ms);
            const std::optional<Image> shot =
                shotAfter(tries == 0 ? command : std::vector<std::string>{});
            if (!shot) {
                why = "no screenshot";
                return false;
            }
            const int row = barRow(*shot);
            if (!row) {
                why = "no single bar on view";
            } else if (!showsMainMenu(*shot, row - 9, why)) {
                why = "no main menu: " + why;
            } else if (row != expected) {
                why = "the bar on row " + std::to_string(row);
            } else {
                return true;
            }
        }
        return false;
    }

    bool stillRunning() {
        int status = 0;
        return orvex > 0 && waitpid(orvex, &status, WNOHANG) == 0;
    }

    // Exit status once orvex has ended (nullopt when it keeps running), and what its recorder
    // port received.
    std::optional<int> ended(std::string& sent) {
        const std::optional<int> status = waitExit(orvex, 15s);
        orvex = -1;
        sent = readText(directory / "com1");
        return status;
    }
};

bool haveTools() {
    return findProgram("xvfb-run") && findProgram("xdotool") && findProgram("Xvfb");
}

TEST(Window, MainMenuScreenshotKeysAndExit) {
    if (!haveTools()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    WindowSession s;
    ASSERT_NO_FATAL_FAILURE(s.startServer());

    // The host pointer rests where the window opens, over item 6 of the menu: the bar still
    // starts on item 1, the host pointer's position is not the program's.
    ASSERT_TRUE(run({"xdotool", "mousemove", "640", "600"}, s.directory));
    ASSERT_NO_FATAL_FAILURE(s.startOrvex());
    const int row = s.settledBarRow();
    ASSERT_EQ(row, 10) << "no settled main menu with the bar on item 1";
    std::string why;
    std::optional<Image> shot = s.shotAfter({});
    ASSERT_TRUE(shot.has_value());
    EXPECT_TRUE(showsMainMenu(*shot, 1, why)) << why;

    std::optional<Image> shown = windowImage(s.window);
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(windowShows(*shown, *shot, why)) << why;

    // Keys typed in the window reach the program: the bar moves one item, and the window
    // (which draws only what changed) shows the same as the screenshot.
    ASSERT_TRUE(s.barReaches({"key", "Down"}, 11, why)) << why;
    shot = s.shotAfter({});
    ASSERT_TRUE(shot.has_value());
    shown = windowImage(s.window);
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(windowShows(*shown, *shot, why)) << why;
    // Shift+F6 is a key of its own, not F6: the program stays.
    EXPECT_TRUE(s.barReaches({"key", "shift+F6"}, 11, why)) << why;
    EXPECT_TRUE(s.stillRunning());

    ASSERT_TRUE(run({"xdotool", "key", "F6"}, s.directory));
    std::string sent;
    const std::optional<int> status = s.ended(sent);
    ASSERT_TRUE(status.has_value()) << "orvex did not end after F6";
    EXPECT_EQ(*status, 0) << readText(s.directory / "orvex.err");
    EXPECT_EQ(sent, kStartAndExitSent);
}

// The main menu's mouse rules in the window: a move of about one text row moves the bar one
// item (38.4 host pixels are a row at the default scale), a sideways move leaves it, a left
// click selects the item under the emulated pointer and a right click leaves the program.
TEST(Window, TheMouseMovesTheBarByItsMotion) {
    if (!haveTools()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    WindowSession s;
    ASSERT_NO_FATAL_FAILURE(s.startServer());
    ASSERT_TRUE(run({"xdotool", "mousemove", "640", "500"}, s.directory));
    ASSERT_NO_FATAL_FAILURE(s.startOrvex());
    ASSERT_EQ(s.settledBarRow(), 10);
    std::string why;

    // One row down, then sideways along the row (which the bar ignores, and which must not
    // put the pointer back where the host pointer is), then one row up and down again.
    EXPECT_TRUE(s.barReaches({"mousemove_relative", "--", "0", "40"}, 11, why)) << why;
    EXPECT_TRUE(s.barReaches({"mousemove_relative", "--", "300", "0"}, 11, why)) << why;
    EXPECT_TRUE(s.barReaches({"mousemove_relative", "--", "-500", "0"}, 11, why)) << why;
    EXPECT_TRUE(s.barReaches({"mousemove_relative", "--", "0", "-40"}, 10, why)) << why;
    EXPECT_TRUE(s.barReaches({"mousemove_relative", "--", "0", "40"}, 11, why)) << why;
    // A large move reports one row: the bar moves one item and the pointer is put back on it.
    EXPECT_TRUE(s.barReaches({"mousemove_relative", "--", "0", "200"}, 12, why)) << why;
    // After a key the pointer is on the bar's new row; a small move sideways keeps it there.
    EXPECT_TRUE(s.barReaches({"key", "Down"}, 13, why)) << why;
    EXPECT_TRUE(s.barReaches({"mousemove_relative", "--", "20", "0"}, 13, why)) << why;

    // A right click after Down leaves the program the orderly way.
    ASSERT_TRUE(run({"xdotool", "click", "3"}, s.directory));
    std::string sent;
    std::optional<int> status = s.ended(sent);
    ASSERT_TRUE(status.has_value()) << "orvex did not end after a right click";
    EXPECT_EQ(*status, 0) << readText(s.directory / "orvex.err");
    EXPECT_EQ(sent, kStartAndExitSent);

    // Again, to the exit item: a left click there ends the program.
    ASSERT_NO_FATAL_FAILURE(s.startOrvex());
    ASSERT_EQ(s.settledBarRow(), 10);
    for (int row = 11; row <= 15; ++row)
        ASSERT_TRUE(s.barReaches({"mousemove_relative", "--", "0", "40"}, row, why)) << why;
    EXPECT_TRUE(s.barReaches({"mousemove_relative", "--", "0", "40"}, 15, why)) << why;
    ASSERT_TRUE(run({"xdotool", "click", "1"}, s.directory));
    status = s.ended(sent);
    ASSERT_TRUE(status.has_value()) << "orvex did not end after a click on the exit item";
    EXPECT_EQ(*status, 0) << readText(s.directory / "orvex.err");
    EXPECT_EQ(sent, kStartAndExitSent);
}

// In full screen (Alt+Enter) the pointer is grabbed and reports its motion only: moves go on
// moving the bar however far the host pointer has gone (here it starts at the screen's bottom
// edge, below the window), and back in the window it is free again.
TEST(Window, FullScreenGrabsThePointerAndKeepsItsMotion) {
    if (!haveTools()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    WindowSession s;
    ASSERT_NO_FATAL_FAILURE(s.startServer());
    ASSERT_TRUE(run({"xdotool", "mousemove", "640", "1000"}, s.directory));
    ASSERT_NO_FATAL_FAILURE(s.startOrvex());
    ASSERT_EQ(s.settledBarRow(), 10);
    std::string why;
    EXPECT_TRUE(s.barReaches({"key", "alt+Return"}, 10, why)) << why;
    // The host pointer sits at the screen's bottom edge, yet moves down still count.
    for (int row = 11; row <= 13; ++row)
        EXPECT_TRUE(s.barReaches({"mousemove_relative", "--", "0", "60"}, row, why)) << why;
    EXPECT_TRUE(s.barReaches({"mousemove_relative", "--", "0", "-60"}, 12, why)) << why;
    // Back in the window the pointer is free: where it comes in is only a start.
    EXPECT_TRUE(s.barReaches({"key", "alt+Return"}, 12, why)) << why;
    EXPECT_TRUE(s.barReaches({"mousemove", "640", "500"}, 12, why)) << why;
    EXPECT_TRUE(s.barReaches({"mousemove_relative", "--", "0", "-40"}, 11, why)) << why;
    ASSERT_TRUE(run({"xdotool", "key", "F6"}, s.directory));
    std::string sent;
    const std::optional<int> status = s.ended(sent);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << readText(s.directory / "orvex.err");
}

// Without any display the window cannot open: orvex says so, names --headless and ends with
// status 1 instead of running unseen.
TEST(Window, WithoutADisplayTheProgramPointsToHeadless) {
    const orvex::testing_support::TempDir temp("orvex-nodisplay");
    ASSERT_FALSE(temp.path.empty());
    const fs::path& directory = temp.path;
    withoutLeakReports();
    for (const char* port : {"com1", "com2"})
        std::fclose(std::fopen((directory / port).c_str(), "w"));
    const pid_t pid = spawn({ORVEX_BINARY, "--com1", (directory / "com1").string(), "--com2",
                             (directory / "com2").string()},
                            directory, -1, (directory / "orvex.err").string(), -1,
                            {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    const std::optional<int> status = waitExit(pid, 15s);
    const std::string messages = readText(directory / "orvex.err");
    ASSERT_TRUE(status.has_value()) << "orvex kept running without a display";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(messages.find("--headless"), std::string::npos) << messages;
}

}  // namespace
