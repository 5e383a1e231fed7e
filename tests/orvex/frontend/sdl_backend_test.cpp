// The SDL2 backend on SDL's memory-only video driver: host events pushed into SDL's queue reach
// the machine through wait, F12 writes a screenshot, and the presented picture carries the
// page on view and the mouse pointer.
#include "frontend/sdl_backend.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/machine.h"
#include "platform/serial_port.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

class SdlBackendTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);  // the window surface in plain memory
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        directory = orvex::testing_support::makeTempDirectory("orvex-sdl");
        ASSERT_FALSE(directory.empty());
        previous = fs::current_path();
        fs::current_path(directory);
        pc::initMachine(m, pc::Adapter::Vga, "", "");
        std::string error;
        backend = pc::makeSdlBackend(m, pc::SdlOptions{1}, error);
        ASSERT_NE(backend, nullptr) << error;
        m.backend = backend.get();
    }
    void TearDown() override {
        if (backend) backend->shutdown(m);
        backend.reset();
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // Lets the backend take what is queued (it returns at once when something arrived).
    void pumpWait() { backend->wait(m, pc::elapsedSeconds() + 0.5); }

    static void pushKey(SDL_Keycode key, Uint16 modifiers = 0) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = key;
        e.key.keysym.mod = modifiers;
        SDL_PushEvent(&e);
    }
    static void pushText(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::strncpy(e.text.text, text, sizeof e.text.text - 1);
        SDL_PushEvent(&e);
    }

    std::vector<pc::Key> keys() {
        std::vector<pc::Key> all;
        while (auto k = pc::takeKey(m)) all.push_back(*k);
        return all;
    }

    // The window's pixels as last drawn.
    static SDL_Surface* windowPixels() {
        for (Uint32 id = 1; id < 64; ++id)
            if (SDL_Window* w = SDL_GetWindowFromID(id)) return SDL_GetWindowSurface(w);
        return nullptr;
    }
    // RGB of one pixel of what was last presented.
    static uint32_t shownPixel(int x, int y) {
        SDL_Surface* s = windowPixels();
        if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h) return 0xDEADBEEF;
        Uint32 value = 0;
        std::memcpy(&value,
                    static_cast<uint8_t*>(s->pixels) + size_t(y) * s->pitch +
                        size_t(x) * s->format->BytesPerPixel,
                    s->format->BytesPerPixel);
        Uint8 r = 0, g = 0, b = 0;
        SDL_GetRGB(value, s->format, &r, &g, &b);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
    // Paints a rectangle of the window's pixels behind the backend's back.
    static void paint(int x, int y, int w, int h, uint32_t rgb) {
        SDL_Surface* s = windowPixels();
        ASSERT_NE(s, nullptr);
        SDL_Rect r{x, y, w, h};
        SDL_FillRect(s, &r, SDL_MapRGB(s->format, Uint8(rgb >> 16), Uint8(rgb >> 8), Uint8(rgb)));
    }

    pc::Machine m;
    std::unique_ptr<pc::Backend> backend;
    fs::path directory, previous;
};

TEST_F(SdlBackendTest, KeysAndTextBecomePcKeys) {
    pushKey(SDLK_F1);
    pushText("aZ");
    pushKey(SDLK_KP_8, KMOD_NUM);  // the keypad digit also arrives as text: one key only
    pushText("8");
    pushKey(SDLK_c, KMOD_LCTRL);
    pushKey(SDLK_PAGEDOWN, KMOD_RCTRL);
    pushKey(SDLK_F12);  // the window's own key
    pumpWait();
    const std::vector<pc::Key> got = keys();
    const std::vector<std::pair<int, int>> expected = {{0, 59},   {'a', 30}, {'Z', 44},
                                                       {'8', 72}, {3, 46},   {0, 118}};
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].ascii, expected[i].first) << i;
        EXPECT_EQ(got[i].scan, expected[i].second) << i;
    }
}

TEST_F(SdlBackendTest, F12WritesAScreenshotOfThePageOnView) {
    m.text.memory[1] = 0x1E;  // cell (1, 1): yellow on blue
    m.videoDirty = true;
    pushKey(SDLK_F12);
    pushKey(SDLK_F12);
    pumpWait();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    ASSERT_EQ(names.size(), 2u);
    // orvex-YYYYMMDD-HHMMSS.png, and the second one in the same second gets -1.
    EXPECT_EQ(names[0].size(), std::string("orvex-20260101-120000.png").size()) << names[0];
    EXPECT_TRUE(names[0].starts_with("orvex-") && names[0].ends_with(".png")) << names[0];
    if (names[0].substr(0, 21) == names[1].substr(0, 21)) {
        EXPECT_EQ(names[1], names[0].substr(0, 21) + "-1.png");
    }
    EXPECT_GT(fs::file_size(directory / names[0]), 100u);
    EXPECT_TRUE(m.keyboard.empty());
}

// The host pointer moves the emulated one by its motion, scaled from the picture to the mode's
// mouse coordinates; where the host pointer is does not matter, nor where it comes back in.
TEST_F(SdlBackendTest, HostPointerMotionMovesTheEmulatedPointer) {
    // The 640 x 480 window shows the whole picture; text mode mouse coordinates are 640 x 200,
    // so 12 host pixels down are 5 mouse steps. The driver starts centred at (320, 100).
    auto motion = [](int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
    };
    auto window = [](Uint8 event) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = event;
        SDL_PushEvent(&e);
    };
    auto at = [this] { return std::pair{m.mouse.x, m.mouse.y}; };
    motion(20, 30);  // the first position is only a start
    pumpWait();
    EXPECT_EQ(at(), std::pair(320, 100));
    motion(30, 54);
    pumpWait();
    EXPECT_EQ(at(), std::pair(330, 110));
    // Parts of a step add up: 1 + 2 host pixels down are 200 / 480 + 400 / 480 of a step.
    motion(31, 55);
    motion(31, 57);
    pumpWait();
    EXPECT_EQ(at(), std::pair(331, 111));

    // The program's own placement stays where it put the pointer; motion goes on from there,
    // and the confinement holds it.
    pc::setMouseTextWindow(m, 10, 20, 15, 40);
    pc::setMouseTextPosition(m, 12, 20);  // (155, 91)
    motion(31, 57 + 24);                  // 10 steps down
    pumpWait();
    EXPECT_EQ(at(), std::pair(155, 101));
    motion(31 - 400, 57 + 24 - 400);  // far up and left: held at the confinement's corner
    pumpWait();
    EXPECT_EQ(at(), std::pair(152, 72));

    // Leaving and entering the window elsewhere is no motion.
    window(SDL_WINDOWEVENT_LEAVE);
    window(SDL_WINDOWEVENT_ENTER);
    motion(600, 470);
    pumpWait();
    EXPECT_EQ(at(), std::pair(152, 72));
    motion(608, 470);
    pumpWait();
    EXPECT_EQ(at(), std::pair(160, 72));

    // A press counts where the emulated pointer is, whatever the host position of the event.
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 639;
    e.button.y = 479;
    SDL_PushEvent(&e);
    e.button.button = SDL_BUTTON_LEFT;
    SDL_PushEvent(&e);
    pumpWait();
    EXPECT_EQ(at(), std::pair(160, 72));
    EXPECT_EQ(pc::readMousePresses(m, pc::kRightButton), 1);
    EXPECT_EQ(pc::readMousePresses(m, pc::kLeftButton), 1);
    EXPECT_EQ(pc::readMousePresses(m, pc::kMiddleButton), 0);
}

// A motion that does not move the emulated pointer is nothing for the program: the wait goes on.
TEST_F(SdlBackendTest, MotionBelowAStepDoesNotEndTheWait) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 100;
    e.motion.y = 100;
    SDL_PushEvent(&e);
    e.motion.y = 101;  // less than a step down
    SDL_PushEvent(&e);
    const double start = pc::elapsedSeconds();
    backend->wait(m, start + 0.2);
    EXPECT_GE(pc::elapsedSeconds() - start, 0.2);
    EXPECT_EQ(m.mouse.y, 100);
}

TEST_F(SdlBackendTest, PresentsThePageAndThePointer) {
    // Cell (1, 1) all blue background (a blank in yellow on blue); 640 x 400 shown as 640 x 480.
    m.text.memory[0] = ' ';
    m.text.memory[1] = 0x1E;
    m.videoDirty = true;
    backend->wait(m, pc::elapsedSeconds() + 0.05);
    EXPECT_FALSE(m.videoDirty);
    EXPECT_EQ(shownPixel(2, 2), 0x0000AAu);
    EXPECT_EQ(shownPixel(200, 300), 0x000000u);

    // The arrow's hot spot is its black outline, with white fill just inside.
    pc::setMousePixelPosition(m, 320, 100);
    pc::showMousePointer(m);
    backend->wait(m, pc::elapsedSeconds() + 0.05);
    EXPECT_EQ(shownPixel(320, 240), 0x000000u);
    EXPECT_EQ(shownPixel(321, 242), 0xFFFFFFu);
    pc::hideMousePointer(m);
    backend->wait(m, pc::elapsedSeconds() + 0.05);
    EXPECT_EQ(shownPixel(321, 242), 0x000000u);
}

// While only the cursor blinks, each phase draws the few window pixels that show its change
// (and sends only those): the rest of the window is left as it is.
TEST_F(SdlBackendTest, ABlinkingCursorRedrawsOnlyItsCell) {
    m.text.cursorRow = 1;
    m.text.cursorColumn = 1;
    m.text.cursorVisible = true;
    m.videoDirty = true;
    backend->wait(m, pc::elapsedSeconds() + 0.05);
    // 640 x 400 shown as 640 x 480: the cursor's underline (frame rows 14 and 15 of cell (1, 1))
    // lies in the frame's 8 x 8 tile of rows 8 to 15, window rows 10 to 19.
    constexpr uint32_t kMarker = 0xFF00FF;
    paint(0, 0, 8, 20, kMarker);
    paint(300, 200, 40, 40, kMarker);
    backend->wait(m, pc::elapsedSeconds() + 0.7);  // two phase changes at least
    EXPECT_NE(shownPixel(2, 12), kMarker) << "the cursor's part of the cell was not drawn";
    EXPECT_NE(shownPixel(2, 19), kMarker);
    EXPECT_EQ(shownPixel(2, 2), kMarker) << "the cell's unchanged part was drawn again";
    EXPECT_EQ(shownPixel(320, 220), kMarker) << "the window was drawn again";

    // A change of the video state draws what changed, here cell (1, 40) and not the marker.
    m.text.memory[2 * 39 + 1] = 0x1E;
    m.videoDirty = true;
    backend->wait(m, pc::elapsedSeconds() + 0.05);
    EXPECT_EQ(shownPixel(39 * 8 + 2, 4), 0x0000AAu);
    EXPECT_EQ(shownPixel(320, 220), kMarker);
}

TEST_F(SdlBackendTest, WaitSleepsUntilTheDeadline) {
    const double start = pc::elapsedSeconds();
    backend->wait(m, start + 0.2);
    const double slept = pc::elapsedSeconds() - start;
    EXPECT_GE(slept, 0.2);
    EXPECT_LT(slept, 1.0);

    // A pending key returns at once.
    pc::pushKey(m, pc::Key{13, 28});
    const double again = pc::elapsedSeconds();
    backend->wait(m, INFINITY);
    EXPECT_LT(pc::elapsedSeconds() - again, 0.1);
}

TEST_F(SdlBackendTest, BytesOnAnOpenSerialPortEndTheWait) {
    const fs::path line = directory / "line";
    ASSERT_EQ(mkfifo(line.c_str(), 0600), 0);
    m.com[0].device = line.string();
    std::string error;
    ASSERT_TRUE(pc::openSerial(m, 1, "COM1:9600,N,8,1,BIN,RB19200,CD0,CS0,DS0,OP0", error))
        << error;
    const int recorder = open(line.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(recorder, 0);
    std::thread sender([recorder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(write(recorder, "AB", 2), 2);
    });
    const double start = pc::elapsedSeconds();
    backend->wait(m, start + 3.0);
    const double waited = pc::elapsedSeconds() - start;
    sender.join();
    close(recorder);
    EXPECT_GE(waited, 0.1);
    EXPECT_LT(waited, 1.0);
    EXPECT_EQ(pc::serialBytesWaiting(m, 1), 2);
    pc::closeSerial(m, 1);
}

TEST_F(SdlBackendTest, AltEnterTogglesFullScreenWithoutAKey) {
    SDL_Window* window = nullptr;
    for (Uint32 id = 1; id < 64 && !window; ++id) window = SDL_GetWindowFromID(id);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    pushKey(SDLK_RETURN, KMOD_LALT);
    backend->wait(m, pc::elapsedSeconds() + 0.1);
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP,
              Uint32(SDL_WINDOW_FULLSCREEN_DESKTOP));
    pushKey(SDLK_RETURN, KMOD_RALT);
    backend->wait(m, pc::elapsedSeconds() + 0.1);
    EXPECT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_TRUE(m.keyboard.empty());
}

using SdlBackendDeathTest = SdlBackendTest;

// Closing the window runs the program's exit sequence (here: exit status 7); while pacing the
// close waits for the next wait. Without an exit sequence the program ends with status 0.
TEST_F(SdlBackendDeathTest, ClosingTheWindowEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto closeWhilePacing = [this](bool withExitSequence) {
        // The child that runs this ends without TearDown: its directory goes now.
        fs::current_path(previous);
        fs::remove_all(directory);
        if (withExitSequence) pc::setCloseAction(m, [] { std::_Exit(7); });
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        backend->pace(m, 0.05);
        std::fprintf(stderr, "paced\n");
        backend->wait(m, INFINITY);
        std::fprintf(stderr, "still running\n");
        std::_Exit(3);
    };
    EXPECT_EXIT(closeWhilePacing(true), testing::ExitedWithCode(7), "paced");
    EXPECT_EXIT(closeWhilePacing(false), testing::ExitedWithCode(0), "paced");
}

TEST_F(SdlBackendTest, PaceHoldsInputBackUntilTheNextWait) {
    pushText("x");
    const double start = pc::elapsedSeconds();
    backend->pace(m, 0.1);
    EXPECT_GE(pc::elapsedSeconds() - start, 0.1);
    EXPECT_TRUE(m.keyboard.empty());
    pumpWait();
    const std::vector<pc::Key> got = keys();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ascii, 'x');
}

}  // namespace
