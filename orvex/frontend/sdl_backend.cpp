// The SDL2 window: presents the page on view at 4:3 (drawing into the window's pixels and
// sending only what changed since the last present, so that a blinking cursor costs one cell),
// draws the mouse pointer over it, turns host keys and mouse actions into the PC's, writes
// screenshots on F12 and beeps.
#include "frontend/sdl_backend.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "frontend/render.h"
#include "frontend/sdl_keys.h"
#include "frontend/sdl_view.h"
#include "frontend/window_picture.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/serial_port.h"
#include "platform/stop_request.h"
#include "platform/text_screen.h"

namespace pc {

namespace {

constexpr double kBlinkHalfPeriod = 0.267;  // seconds per blink phase
constexpr double kSerialPollSeconds = 0.010;
// A stop signal cannot wake SDL's wait: it is looked for at least this often.
constexpr double kStopPollSeconds = 0.05;
constexpr size_t kMostAreas = 64;  // changed areas sent one by one; more are sent as one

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

// Window events after which the whole window is drawn and sent again.
bool changesTheWindow(Uint8 event) {
    switch (event) {
        case SDL_WINDOWEVENT_ENTER:
        case SDL_WINDOWEVENT_LEAVE:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_TAKE_FOCUS:
            return false;
        default:
            return true;
    }
}

struct SdlBackend final : Backend {
    SDL_Window* window = nullptr;
    SDL_AudioDeviceID audio = 0;
    bool audioTried = false;
    bool fullScreen = false;
    bool grabbed = false;  // the host pointer reports motion only (full screen)

    // What is on view: the frame, where it sits, the pointer over it. A present renders the
    // next frame, draws only the window pixels that changed into the window surface and sends
    // only those.
    Frame frame, next;
    ViewRect presentedView;
    SDL_Surface* presentedSurface = nullptr;
    std::vector<uint32_t> converted;  // scaled pixels for a surface that is not 0xRRGGBB
    std::vector<SDL_Rect> sent;
    bool presentedBlinkOn = true;
    bool windowChanged = true;  // exposed, resized or toggled: present all of it again
    struct PointerState {
        bool shown = false;
        int x = 0, y = 0;
        bool operator==(const PointerState&) const = default;
    } presentedPointer;
    PixelRect presentedPointerArea;  // window pixels the pointer was drawn on

    HostPointer hostPointer;  // the host pointer's motion drives the emulated mouse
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
        presentedSurface = nullptr;
        if (window) {
            SDL_DestroyWindow(window);
            window = nullptr;
            SDL_Quit();
        }
    }

    // --- presenting ---

    // The window's pixels; null when shut down or when it has none.
    SDL_Surface* surface() const { return window ? SDL_GetWindowSurface(window) : nullptr; }

    ViewRect picture() const {
        const SDL_Surface* pixels = surface();
        return pixels ? fitPicture(pixels->w, pixels->h) : ViewRect{};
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

    // Window pixels of the pointer's arrow at the mouse position; empty when it is hidden.
    PixelRect pointerArea(const Machine& m, const ViewRect& view) const {
        if (!mousePointerShown(m)) return {};
        const auto [mouseWidth, mouseHeight] = mouseScreenSize(m);
        int x = 0, y = 0;
        mouseToOutput(view, mouseWidth, mouseHeight, m.mouse.x, m.mouse.y, x, y);
        const int size = std::max(1, view.h / 480);
        return {x, y, kArrowWidth * size, kArrowHeight * size};
    }

    void present(Machine& m) {
        SDL_Surface* pixels = surface();
        if (!pixels) return;  // shut down, or no window pixels to draw into
        const bool blinkOn = blinkPhase(elapsedSeconds());
        renderFrame(m, next, blinkOn);
        const ViewRect view = fitPicture(pixels->w, pixels->h);
        const PixelRect pointerNow = clip(pointerArea(m, view), pixels->w, pixels->h);

        // The window pixels to draw again: all of them after a window change, otherwise those
        // that show changed frame pixels, and where the pointer was and is.
        std::vector<PixelRect> areas;
        bool all = windowChanged || pixels != presentedSurface || view != presentedView ||
                   next.width != frame.width || next.height != frame.height;
        if (all) {
            areas.push_back({0, 0, pixels->w, pixels->h});
        } else {
            for (const PixelRect& changed : changedAreas(frame, next, 8, 8))
                areas.push_back(
                    clip(outputArea(view, next.width, next.height, changed), pixels->w, pixels->h));
            if (pointer(m) != presentedPointer) {
                areas.push_back(presentedPointerArea);
                areas.push_back(pointerNow);
            }
        }
        std::erase_if(areas, [](const PixelRect& r) { return r.w <= 0 || r.h <= 0; });
        if (areas.size() > kMostAreas) {  // a new screen rather than a change: send it whole
            all = true;
            areas.assign(1, PixelRect{0, 0, pixels->w, pixels->h});
        }
        std::swap(frame, next);

        if (!areas.empty()) {
            drawFrame(pixels, view, areas);
            // Whatever was drawn over the pointer drew over it: draw it again on top.
            const bool pointerHit =
                std::any_of(areas.begin(), areas.end(),
                            [&](const PixelRect& r) { return overlaps(r, pointerNow); });
            if (pointerHit) {
                drawPointer(pixels, pointerNow, std::max(1, view.h / 480));
                areas.push_back(pointerNow);
            }
            send(areas, all);
        }
        m.videoDirty = false;
        windowChanged = false;
        presentedBlinkOn = blinkOn;
        presentedPointer = pointer(m);
        presentedPointerArea = pointerNow;
        presentedSurface = pixels;
        presentedView = view;
    }

    static bool overlaps(const PixelRect& a, const PixelRect& b) {
        return a.w > 0 && a.h > 0 && b.w > 0 && b.h > 0 && a.x < b.x + b.w && b.x < a.x + a.w &&
               a.y < b.y + b.h && b.y < a.y + a.h;
    }

    // The frame scaled into the areas of the window surface.
    void drawFrame(SDL_Surface* pixels, const ViewRect& view, const std::vector<PixelRect>& areas) {
        if (SDL_MUSTLOCK(pixels) && SDL_LockSurface(pixels) != 0) return;
        const SDL_PixelFormat* format = pixels->format;
        const bool direct = format->BytesPerPixel == 4 && format->Rmask == 0xFF0000 &&
                            format->Gmask == 0x00FF00 && format->Bmask == 0x0000FF;
        if (direct) {
            uint32_t* out = static_cast<uint32_t*>(pixels->pixels);
            const int pitch = pixels->pitch / 4;
            for (const PixelRect& area : areas) {
                scaleFrame(frame, view, area, out, pitch);
                if (format->Amask != 0)
                    for (int y = area.y; y < area.y + area.h; ++y)
                        for (int x = area.x; x < area.x + area.w; ++x)
                            out[size_t(y) * pitch + x] |= format->Amask;
            }
        } else {
            // Any other layout: scale into 0xRRGGBB, then map each pixel.
            converted.resize(size_t(pixels->w) * size_t(pixels->h));
            uint8_t* base = static_cast<uint8_t*>(pixels->pixels);
            for (const PixelRect& area : areas) {
                scaleFrame(frame, view, area, converted.data(), pixels->w);
                for (int y = area.y; y < area.y + area.h; ++y)
                    for (int x = area.x; x < area.x + area.w; ++x) {
                        const uint32_t rgb = converted[size_t(y) * pixels->w + x];
                        const Uint32 value =
                            SDL_MapRGB(format, Uint8(rgb >> 16), Uint8(rgb >> 8), Uint8(rgb));
                        std::memcpy(
                            base + size_t(y) * pixels->pitch + size_t(x) * format->BytesPerPixel,
                            &value, format->BytesPerPixel);
                    }
            }
        }
        if (SDL_MUSTLOCK(pixels)) SDL_UnlockSurface(pixels);
    }

    // The arrow with its hot spot, the top left corner of `area`, at `size` pixels a dot.
    void drawPointer(SDL_Surface* pixels, const PixelRect& area, int size) {
        if (area.w <= 0 || area.h <= 0) return;
        const Uint32 black = SDL_MapRGB(pixels->format, 0, 0, 0);
        const Uint32 white = SDL_MapRGB(pixels->format, 255, 255, 255);
        for (int row = 0; row < kArrowHeight; ++row)
            for (int column = 0; column < kArrowWidth; ++column) {
                const char c = kArrow[row][column];
                if (c == '.') continue;
                SDL_Rect dot{area.x + column * size, area.y + row * size, size, size};
                SDL_FillRect(pixels, &dot, c == '1' ? black : white);
            }
    }

    // Sends the drawn areas to the screen (all of the window when `all`).
    void send(const std::vector<PixelRect>& areas, bool all) {
        if (all) {
            SDL_UpdateWindowSurface(window);
            return;
        }
        sent.clear();
        for (const PixelRect& r : areas) sent.push_back(SDL_Rect{r.x, r.y, r.w, r.h});
        SDL_UpdateWindowSurfaceRects(window, sent.data(), int(sent.size()));
    }

    void presentIfNeeded(Machine& m) {
        if (needsPresent(m, blinkPhase(elapsedSeconds()))) present(m);
    }

    // --- host events ---

    // In full screen the host pointer has nowhere else to go, and at the screen's edge it
    // would stop giving motion: there it is grabbed and reports motion only (where the host
    // supports that). In a window it stays free to leave.
    void toggleFullScreen() {
        fullScreen = !fullScreen;
        SDL_SetWindowFullscreen(window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        grabbed = fullScreen && SDL_SetRelativeMouseMode(SDL_TRUE) == 0;
        hostPointer.known = false;
        if (!grabbed) {
            // Free again where SDL puts the pointer back: motion goes on from there.
            SDL_SetRelativeMouseMode(SDL_FALSE);
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            startHostPointer(x, y);
        }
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

    // Window coordinates to the window surface's pixels (they differ on high-density screens).
    std::pair<int64_t, int64_t> toOutput(int64_t windowX, int64_t windowY) const {
        const SDL_Surface* pixels = surface();
        int windowWidth = 0, windowHeight = 0;
        SDL_GetWindowSize(window, &windowWidth, &windowHeight);
        if (!pixels || windowWidth <= 0 || windowHeight <= 0) return {windowX, windowY};
        return {windowX * pixels->w / windowWidth, windowY * pixels->h / windowHeight};
    }

    // The free host pointer's motion starts from this window position.
    void startHostPointer(int windowX, int windowY) {
        const auto [x, y] = toOutput(windowX, windowY);
        hostPointer = HostPointer{true, int(x), int(y), 0, 0};
    }

    // The host pointer moved to (windowX, windowY), by (relX, relY): the emulated pointer
    // moves by as much, scaled to the mode's mouse coordinates. True when it moved.
    bool hostPointerMoved(Machine& m, int windowX, int windowY, int relX, int relY) {
        if (!surface()) return false;
        const auto [mouseWidth, mouseHeight] = mouseScreenSize(m);
        std::pair<int, int> steps;
        if (grabbed) {
            const auto [outX, outY] = toOutput(relX, relY);
            steps = hostPointerDelta(hostPointer, picture(), mouseWidth, mouseHeight, outX, outY);
        } else {
            const auto [outX, outY] = toOutput(windowX, windowY);
            steps = hostPointerMotion(hostPointer, picture(), mouseWidth, mouseHeight, int(outX),
                                      int(outY));
        }
        const auto [dx, dy] = steps;
        if (dx == 0 && dy == 0) return false;
        const int oldX = m.mouse.x, oldY = m.mouse.y;
        mouseMoved(m, int(std::clamp<int64_t>(int64_t(oldX) + dx, INT_MIN, INT_MAX)),
                   int(std::clamp<int64_t>(int64_t(oldY) + dy, INT_MIN, INT_MAX)));
        return m.mouse.x != oldX || m.mouse.y != oldY;
    }

    // Handles one host event. Returns true when it brought something for the program.
    bool handle(Machine& m, const SDL_Event& e) {
        switch (e.type) {
            case SDL_QUIT:
                quitRequested = true;
                return true;
            case SDL_WINDOWEVENT:
                if (changesTheWindow(e.window.event)) windowChanged = true;
                // Where the pointer comes back in is a new start, not a motion.
                if (e.window.event == SDL_WINDOWEVENT_ENTER ||
                    e.window.event == SDL_WINDOWEVENT_LEAVE)
                    hostPointer.known = false;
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
                return hostPointerMoved(m, e.motion.x, e.motion.y, e.motion.xrel, e.motion.yrel);
            case SDL_MOUSEBUTTONDOWN:
                // A press counts where the emulated pointer is.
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
            if (now >= deadline || stopRequested()) return;
            const bool serial = anySerialOpen(m);
            double limit = std::min(deadline - now, kStopPollSeconds);
            if (somethingBlinks(m)) limit = std::min(limit, nextBlinkToggle(now) - now + 0.001);
            if (serial) limit = std::min(limit, kSerialPollSeconds);
            SDL_Event e;
            if (waitHost(e, limit)) {
                arrived = handle(m, e);
                arrived |= pump(m);
            }
            if (quitRequested) closeRequested(m);
            if (serial && takeSerialNews(m)) arrived = true;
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
                    else if (e.type == SDL_WINDOWEVENT && changesTheWindow(e.window.event))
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
    // SIGINT and SIGTERM are the program's own (stop_request.h), not a quit event of SDL's.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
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
    // The window's pixels are drawn here and sent as rectangles that changed. On X11 that is
    // the system's own framebuffer (shared memory), not a texture that each update would send
    // whole; other drivers (Wayland) have only the texture, which SDL then uses.
    if (driver == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const int scale = std::clamp(options.scale, 1, 8);
    auto backend = std::make_unique<SdlBackend>();
    backend->window = SDL_CreateWindow("ORVEX", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       640 * scale, 480 * scale, SDL_WINDOW_RESIZABLE);
    if (!backend->window) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    if (!SDL_GetWindowSurface(backend->window)) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        return nullptr;  // the backend's destructor closes the window
    }
    SDL_StartTextInput();
    // The program draws its own pointer: the host's arrow is hidden while over the window. The
    // pointer is not grabbed, so it leaves the window as any other (see README).
    SDL_ShowCursor(SDL_DISABLE);
    backend->present(m);
    return backend;
}

}  // namespace pc
