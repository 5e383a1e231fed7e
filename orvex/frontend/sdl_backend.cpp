// The SDL2 window: presents the page on view at 4:3, draws the mouse pointer over it, turns
// host keys and mouse actions into the PC's, writes screenshots on F12 and beeps.
#include "frontend/sdl_backend.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "frontend/render.h"
#include "frontend/sdl_keys.h"
#include "frontend/sdl_view.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/serial_port.h"
#include "platform/text_screen.h"

namespace pc {

namespace {

constexpr double kBlinkHalfPeriod = 0.267;  // seconds per blink phase
constexpr double kSerialPollSeconds = 0.010;

// The pointer: an arrow of 1 (black outline) and 2 (white fill), drawn at its hot spot, the
// top left corner.
constexpr int kArrowWidth = 11, kArrowHeight = 17;
constexpr std::array<const char*, kArrowHeight> kArrow = {
    "1..........", "11.........", "121........", "1221.......", "12221......", "122221.....",
    "1222221....", "12222221...", "122222221..", "1222222221.", "12222211111", "1221221....",
    "121.1221...", "11..1221...", "1....1221..", ".....1221..", "......11...",
};

// Any blinking character on the page on view, or the cursor: then the picture changes with
// the blink phase.
bool somethingBlinks(const Machine& m) {
    if (m.text.cursorVisible) return true;
    if (m.mode != VideoMode::Text80 && m.mode != VideoMode::MonoText) return false;
    if (!m.text.blink) return false;
    const int page = shownTextPage(m);
    const uint8_t* memory = m.text.memory.data() + size_t(page) * kTextPageBytes;
    for (int cell = 0; cell < kScreenCells; ++cell)
        if (memory[cell * 2 + 1] & 0x80) return true;
    return false;
}

bool blinkPhase(double now) {
    return static_cast<long long>(std::floor(now / kBlinkHalfPeriod)) % 2 == 0;
}

double nextBlinkToggle(double now) {
    return (std::floor(now / kBlinkHalfPeriod) + 1) * kBlinkHalfPeriod;
}

bool anySerialOpen(const Machine& m) {
    return serialDescriptor(m, 1) >= 0 || serialDescriptor(m, 2) >= 0;
}

// What the receive buffers hold, counting a line error, to tell news from nothing.
size_t serialBytesHeld(const Machine& m) {
    size_t state = 0;
    for (const SerialPort& p : m.com)
        state += p.received.size() + (p.overflowed ? 1 : 0) + (p.lineError.empty() ? 0 : 1);
    return state;
}

// orvex-YYYYMMDD-HHMMSS.png in the current directory, with -N added when that exists.
std::string screenshotName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "orvex-%Y%m%d-%H%M%S", &local);
    std::string name = std::string(stamp) + ".png";
    for (int n = 1; std::filesystem::exists(name); ++n)
        name = std::string(stamp) + "-" + std::to_string(n) + ".png";
    return name;
}

struct SdlBackend final : Backend {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0, textureHeight = 0;
    SDL_AudioDeviceID audio = 0;
    bool audioTried = false;
    bool fullScreen = false;

    Frame frame;
    bool presentedBlinkOn = true;
    bool windowChanged = true;  // exposed, resized or toggled: present again
    struct PointerState {
        bool shown = false;
        int x = 0, y = 0;
        bool operator==(const PointerState&) const = default;
    } presentedPointer;

    bool quitRequested = false;
    bool closing = false;
    std::function<void()> closeAction;  // the program's way out when the window is closed
    std::vector<SDL_Event> deferred;    // input that arrived while pacing
    // Text input that repeats a key already taken from its key press (the keypad digits).
    char swallowText = 0;

    ~SdlBackend() override { close(); }

    void close() {
        if (audio) SDL_CloseAudioDevice(audio);
        audio = 0;
        if (texture) SDL_DestroyTexture(texture);
        texture = nullptr;
        if (renderer) SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        if (window) {
            SDL_DestroyWindow(window);
            window = nullptr;
            SDL_Quit();
        }
    }

    // --- presenting ---

    ViewRect picture() const {
        int width = 0, height = 0;
        SDL_GetRendererOutputSize(renderer, &width, &height);
        return fitPicture(width, height);
    }

    // What of the pointer is on view: a hidden pointer moves unseen.
    PointerState pointer(const Machine& m) const {
        if (!mousePointerShown(m)) return {};
        return {true, m.mouse.x, m.mouse.y};
    }

    bool needsPresent(const Machine& m, bool blinkOn) const {
        return m.videoDirty || windowChanged || pointer(m) != presentedPointer ||
               (blinkOn != presentedBlinkOn && somethingBlinks(m));
    }

    void present(Machine& m) {
        if (!renderer) return;  // shut down
        const bool blinkOn = blinkPhase(elapsedSeconds());
        renderFrame(m, frame, blinkOn);
        if (!texture || textureWidth != frame.width || textureHeight != frame.height) {
            if (texture) SDL_DestroyTexture(texture);
            texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height);
            textureWidth = frame.width;
            textureHeight = frame.height;
        }
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        const ViewRect view = picture();
        if (texture) {
            SDL_UpdateTexture(texture, nullptr, frame.pixels.data(), frame.width * 4);
            const SDL_Rect target{view.x, view.y, view.w, view.h};
            SDL_RenderCopy(renderer, texture, nullptr, &target);
        }
        if (mousePointerShown(m)) drawPointer(m, view);
        SDL_RenderPresent(renderer);
        m.videoDirty = false;
        windowChanged = false;
        presentedBlinkOn = blinkOn;
        presentedPointer = pointer(m);
    }

    void drawPointer(const Machine& m, const ViewRect& view) {
        const auto [mouseWidth, mouseHeight] = mouseScreenSize(m);
        int x = 0, y = 0;
        mouseToOutput(view, mouseWidth, mouseHeight, m.mouse.x, m.mouse.y, x, y);
        const int size = std::max(1, view.h / 480);
        for (int row = 0; row < kArrowHeight; ++row)
            for (int column = 0; column < kArrowWidth; ++column) {
                const char c = kArrow[row][column];
                if (c == '.') continue;
                const Uint8 level = c == '1' ? 0 : 255;
                SDL_SetRenderDrawColor(renderer, level, level, level, 255);
                const SDL_Rect dot{x + column * size, y + row * size, size, size};
                SDL_RenderFillRect(renderer, &dot);
            }
    }

    void presentIfNeeded(Machine& m) {
        if (needsPresent(m, blinkPhase(elapsedSeconds()))) present(m);
    }

    // --- host events ---

    void toggleFullScreen() {
        fullScreen = !fullScreen;
        SDL_SetWindowFullscreen(window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        windowChanged = true;
    }

    void screenshot(const Machine& m) {
        Frame shot;
        renderFrame(m, shot, presentedBlinkOn);
        const std::string name = screenshotName();
        std::string error;
        if (writePng(shot, name, error))
            std::fprintf(stderr, "orvex: screenshot %s\n", name.c_str());
        else
            std::fprintf(stderr, "orvex: screenshot failed: %s\n", error.c_str());
    }

    void mouseToMachine(Machine& m, int windowX, int windowY) {
        // Window coordinates to renderer output pixels (they differ on high-density screens).
        int windowWidth = 1, windowHeight = 1, outWidth = 1, outHeight = 1;
        SDL_GetWindowSize(window, &windowWidth, &windowHeight);
        SDL_GetRendererOutputSize(renderer, &outWidth, &outHeight);
        const int outX = windowWidth > 0 ? windowX * outWidth / windowWidth : windowX;
        const int outY = windowHeight > 0 ? windowY * outHeight / windowHeight : windowY;
        const auto [mouseWidth, mouseHeight] = mouseScreenSize(m);
        int x = 0, y = 0;
        outputToMouse(picture(), mouseWidth, mouseHeight, outX, outY, x, y);
        mouseMoved(m, x, y);
    }

    // Handles one host event. Returns true when it brought something for the program.
    bool handle(Machine& m, const SDL_Event& e) {
        switch (e.type) {
            case SDL_QUIT:
                quitRequested = true;
                return true;
            case SDL_WINDOWEVENT:
                windowChanged = true;
                return false;
            case SDL_KEYDOWN: {
                swallowText = 0;
                const SDL_Keysym& k = e.key.keysym;
                if (k.sym == SDLK_F12) {
                    if (!e.key.repeat) screenshot(m);
                    return false;
                }
                if ((k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER) && (k.mod & KMOD_ALT)) {
                    if (!e.key.repeat) toggleFullScreen();
                    return false;
                }
                const std::optional<Key> key = keyForSdlKey(k.sym, k.mod);
                if (!key) return false;
                if (key->ascii >= 32) swallowText = char(key->ascii);
                pushKey(m, *key);
                return true;
            }
            case SDL_TEXTINPUT: {
                bool any = false;
                for (const char* p = e.text.text; *p; ++p) {
                    const unsigned char c = static_cast<unsigned char>(*p);
                    if (c < 32 || c > 126) continue;  // only the PC's printable ASCII
                    if (char(c) == swallowText) {
                        swallowText = 0;
                        continue;
                    }
                    pushKey(m, keyForCharacter(char(c)));
                    any = true;
                }
                return any;
            }
            case SDL_MOUSEMOTION:
                mouseToMachine(m, e.motion.x, e.motion.y);
                return true;
            case SDL_MOUSEBUTTONDOWN:
                mouseToMachine(m, e.button.x, e.button.y);
                if (e.button.button == SDL_BUTTON_LEFT)
                    mousePressed(m, kLeftButton);
                else if (e.button.button == SDL_BUTTON_RIGHT)
                    mousePressed(m, kRightButton);
                else if (e.button.button == SDL_BUTTON_MIDDLE)
                    mousePressed(m, kMiddleButton);
                else
                    return false;
                return true;
            default:
                return false;
        }
    }

    // Puts every pending host event into the machine. Returns true when one was for the
    // program.
    bool pump(Machine& m) {
        bool arrived = false;
        for (const SDL_Event& e : deferred) arrived |= handle(m, e);
        deferred.clear();
        SDL_Event e;
        while (SDL_PollEvent(&e)) arrived |= handle(m, e);
        return arrived;
    }

    // The user closed the window: the program's exit sequence, which does not come back.
    void closeRequested(Machine& m) {
        if (closing) return;
        closing = true;
        if (closeAction) closeAction();
        endProgram(m, 0);
    }

    // Blocks until a host event, or at most `seconds` (no limit when infinite).
    bool waitHost(SDL_Event& e, double seconds) {
        if (std::isinf(seconds)) return SDL_WaitEvent(&e) == 1;
        const double ms = std::ceil(std::max(seconds, 0.0) * 1000.0);
        return SDL_WaitEventTimeout(&e, int(std::min(ms, double(INT_MAX)))) == 1;
    }

    // --- Backend ---

    void wait(Machine& m, double deadline) override {
        bool arrived = pump(m);
        if (quitRequested) closeRequested(m);
        presentIfNeeded(m);
        if (arrived || !m.keyboard.empty()) return;
        for (;;) {
            const double now = elapsedSeconds();
            if (now >= deadline) return;
            const bool serial = anySerialOpen(m);
            double limit = deadline - now;
            if (somethingBlinks(m)) limit = std::min(limit, nextBlinkToggle(now) - now + 0.001);
            if (serial) limit = std::min(limit, kSerialPollSeconds);
            SDL_Event e;
            if (waitHost(e, limit)) {
                arrived = handle(m, e);
                arrived |= pump(m);
            }
            if (quitRequested) closeRequested(m);
            if (serial) {
                const size_t before = serialBytesHeld(m);
                serviceSerial(m);
                if (serialBytesHeld(m) > before) arrived = true;
            }
            presentIfNeeded(m);
            if (arrived) return;
        }
    }

    void pace(Machine& m, double seconds) override {
        present(m);
        const double end = elapsedSeconds() + seconds;
        for (;;) {
            const double now = elapsedSeconds();
            if (now >= end) break;
            double limit = end - now;
            if (somethingBlinks(m)) limit = std::min(limit, nextBlinkToggle(now) - now + 0.001);
            SDL_Event e;
            if (waitHost(e, limit)) {
                do {
                    if (e.type == SDL_QUIT)
                        quitRequested = true;
                    else if (e.type == SDL_WINDOWEVENT)
                        windowChanged = true;
                    else
                        deferred.push_back(e);
                } while (SDL_PollEvent(&e));
            }
            presentIfNeeded(m);
        }
    }

    void beep(Machine&) override {
        if (!audioTried) {
            audioTried = true;
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
                SDL_AudioSpec want{}, have{};
                want.freq = 22050;
                want.format = AUDIO_S16SYS;
                want.channels = 1;
                want.samples = 512;
                audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
                if (audio) SDL_PauseAudioDevice(audio, 0);
            }
        }
        if (!audio) return;
        // 0.1 s of an 800 Hz square wave.
        constexpr int kRate = 22050, kSamples = kRate / 10;
        std::vector<int16_t> wave(kSamples);
        for (int i = 0; i < kSamples; ++i) wave[i] = (i * 2 * 800 / kRate) % 2 ? -6000 : 6000;
        SDL_ClearQueuedAudio(audio);
        SDL_QueueAudio(audio, wave.data(), Uint32(wave.size() * sizeof(int16_t)));
    }

    void shutdown(Machine&) override { close(); }
    void setCloseAction(std::function<void()> action) override { closeAction = std::move(action); }
};

}  // namespace

std::unique_ptr<Backend> makeSdlBackend(Machine& m, const SdlOptions& options, std::string& error) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a display: ") + SDL_GetError();
        return nullptr;
    }
    // Without a display SDL falls back to drivers that draw into memory only; a window nobody
    // can see is no display, unless such a driver was asked for by name.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy" || driver == "evdev") &&
        !(requested && *requested)) {
        error = "cannot open a display: no X11 or Wayland display is available";
        SDL_Quit();
        return nullptr;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    const int scale = std::clamp(options.scale, 1, 8);
    auto backend = std::make_unique<SdlBackend>();
    backend->window = SDL_CreateWindow("ORVEX", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       640 * scale, 480 * scale, SDL_WINDOW_RESIZABLE);
    if (!backend->window) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    backend->renderer = SDL_CreateRenderer(backend->window, -1, 0);
    if (!backend->renderer) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        return nullptr;  // the backend's destructor closes the window
    }
    SDL_StartTextInput();
    backend->present(m);
    return backend;
}

}  // namespace pc
