// The real orvex in its SDL2 window on a virtual X server: keys sent with xdotool reach the
// program, F12 writes a screenshot of the main menu, and F6 ends the program with status 0.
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

struct WindowSession {
    fs::path directory;
    pid_t server = -1;
    pid_t orvex = -1;

    ~WindowSession() {
        if (orvex > 0) waitExit(orvex, 0ms);
        if (server > 0) {
            kill(server, SIGTERM);
            waitExit(server, 5s);
        }
        std::error_code ignored;
        if (!directory.empty()) fs::remove_all(directory, ignored);
    }

    // Presses a key in the window, then waits for the screenshot F12 writes and reads it.
    std::optional<Image> shotAfter(const std::string& window, const std::string& key) {
        const std::set<fs::path> before = screenshots(directory);
        if (!run({"xdotool", "windowfocus", "--sync", window}, directory)) return std::nullopt;
        if (!key.empty() && !run({"xdotool", "key", key}, directory)) return std::nullopt;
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
};

TEST(Window, MainMenuScreenshotKeysAndExit) {
    const std::optional<std::string> xvfbRun = findProgram("xvfb-run");
    const std::optional<std::string> xdotool = findProgram("xdotool");
    if (!xvfbRun || !xdotool) GTEST_SKIP() << "xvfb-run or xdotool is not installed";

    WindowSession s;
    std::string pattern = (fs::temp_directory_path() / "orvex-window-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    s.directory = pattern;

    // A virtual screen on a free display; the server writes its number when it is ready.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    s.server = spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                      "1280x1024x24", "-nolisten", "tcp"},
                     s.directory, -1, (s.directory / "xvfb.log").string(), ready[1]);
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

    // The pointer rests outside the window, so it does not move the menu bar.
    ASSERT_TRUE(run({"xdotool", "mousemove", "1", "1"}, s.directory));
    for (const char* port : {"com1", "com2"})
        std::fclose(std::fopen((s.directory / port).c_str(), "w"));
    s.orvex = spawn({ORVEX_BINARY, "--com1", (s.directory / "com1").string(), "--com2",
                     (s.directory / "com2").string()},
                    s.directory, -1, (s.directory / "orvex.err").string());

    const std::optional<std::string> found =
        run({"xdotool", "search", "--sync", "--name", "^ORVEX$"}, s.directory, 20s);
    ASSERT_TRUE(found && !found->empty()) << "no ORVEX window";
    const std::string window = found->substr(0, found->find('\n'));

    // The menu is composed on a hidden page and shown at once; take shots until it is there.
    // The host pointer rests in the middle of the screen, inside the window, and the menu bar
    // follows the mouse: it may have left item 1 as the pointer entered the window.
    std::optional<Image> shot;
    // Two shots in a row with the bar on the same item: the menu has settled.
    int row = 0, previous = 0;
    for (int tries = 0; tries < 10 && !(row && row == previous); ++tries) {
        previous = row;
        shot = s.shotAfter(window, "");
        row = shot && shot->width == 640 && shot->height == 400 ? barRow(*shot) : 0;
    }
    ASSERT_TRUE(row && row == previous) << "no settled main menu with one highlighted item";
    std::string why;
    EXPECT_TRUE(showsMainMenu(*shot, row - 9, why)) << why;

    // Keys typed in the window reach the program: the bar moves one item.
    const bool up = row > 10;
    shot = s.shotAfter(window, up ? "Up" : "Down");
    ASSERT_TRUE(shot.has_value());
    const int moved = up ? row - 1 : row + 1;
    EXPECT_TRUE(showsMainMenu(*shot, moved - 9, why))
        << (up ? "after Up: " : "after Down: ") << why;

    ASSERT_TRUE(run({"xdotool", "key", "F6"}, s.directory));
    const std::optional<int> status = waitExit(s.orvex, 15s);
    s.orvex = -1;
    ASSERT_TRUE(status.has_value()) << "orvex did not end after F6";
    EXPECT_EQ(*status, 0) << readText(s.directory / "orvex.err");
}

// Without any display the window cannot open: orvex says so, names --headless and ends with
// status 1 instead of running unseen.
TEST(Window, WithoutADisplayTheProgramPointsToHeadless) {
    std::string pattern = (fs::temp_directory_path() / "orvex-nodisplay-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path directory = pattern;
    withoutLeakReports();
    for (const char* port : {"com1", "com2"})
        std::fclose(std::fopen((directory / port).c_str(), "w"));
    const pid_t pid = spawn({ORVEX_BINARY, "--com1", (directory / "com1").string(), "--com2",
                             (directory / "com2").string()},
                            directory, -1, (directory / "orvex.err").string(), -1,
                            {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    const std::optional<int> status = waitExit(pid, 15s);
    const std::string messages = readText(directory / "orvex.err");
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    ASSERT_TRUE(status.has_value()) << "orvex kept running without a display";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(messages.find("--headless"), std::string::npos) << messages;
}

}  // namespace
