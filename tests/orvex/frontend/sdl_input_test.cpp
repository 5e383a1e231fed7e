// The window's translation of host keys to PC keys and of host pointer positions to the mouse
// driver's coordinates.
#include <gtest/gtest.h>

#include "frontend/sdl_keys.h"
#include "frontend/sdl_view.h"

namespace {

TEST(SdlKeys, KeyPressesGiveThePcCodes) {
    struct Case {
        SDL_Keycode key;
        Uint16 modifiers;
        int ascii, scan;
    };
    const Case cases[] = {
        {SDLK_RETURN, 0, 13, 28},
        {SDLK_KP_ENTER, 0, 13, 28},
        {SDLK_ESCAPE, 0, 27, 1},
        {SDLK_TAB, 0, 9, 15},
        {SDLK_TAB, KMOD_LSHIFT, 0, 15},
        {SDLK_BACKSPACE, 0, 8, 14},
        {SDLK_UP, 0, 0, 72},
        {SDLK_DOWN, 0, 0, 80},
        {SDLK_LEFT, 0, 0, 75},
        {SDLK_RIGHT, 0, 0, 77},
        {SDLK_LEFT, KMOD_LCTRL, 0, 115},
        {SDLK_RIGHT, KMOD_RCTRL, 0, 116},
        {SDLK_HOME, 0, 0, 71},
        {SDLK_END, 0, 0, 79},
        {SDLK_PAGEUP, 0, 0, 73},
        {SDLK_PAGEDOWN, 0, 0, 81},
        {SDLK_PAGEUP, KMOD_LCTRL, 0, 132},
        {SDLK_PAGEDOWN, KMOD_LCTRL, 0, 118},
        {SDLK_INSERT, 0, 0, 82},
        {SDLK_DELETE, 0, 0, 83},
        {SDLK_F1, 0, 0, 59},
        {SDLK_F4, 0, 0, 62},
        {SDLK_F6, 0, 0, 64},
        {SDLK_F10, 0, 0, 68},
        {SDLK_F11, 0, 0, 133},
        // With Shift, Ctrl or Alt the function keys have codes of their own; Alt wins over
        // Ctrl, Ctrl over Shift.
        {SDLK_F1, KMOD_LSHIFT, 0, 84},
        {SDLK_F6, KMOD_RSHIFT, 0, 89},
        {SDLK_F10, KMOD_LSHIFT, 0, 93},
        {SDLK_F1, KMOD_LCTRL, 0, 94},
        {SDLK_F6, KMOD_RCTRL, 0, 99},
        {SDLK_F10, KMOD_LCTRL, 0, 103},
        {SDLK_F1, KMOD_LALT, 0, 104},
        {SDLK_F6, KMOD_RALT, 0, 109},
        {SDLK_F10, KMOD_LALT, 0, 113},
        {SDLK_F6, KMOD_LCTRL | KMOD_LSHIFT, 0, 99},
        {SDLK_F6, KMOD_LALT | KMOD_LCTRL | KMOD_LSHIFT, 0, 109},
        {SDLK_F6, KMOD_NUM | KMOD_CAPS, 0, 64},
        {SDLK_F11, KMOD_LSHIFT, 0, 135},
        {SDLK_F11, KMOD_LCTRL, 0, 137},
        {SDLK_F11, KMOD_LALT, 0, 139},
        {SDLK_KP_8, KMOD_NUM, '8', 72},
        {SDLK_KP_2, KMOD_NUM, '2', 80},
        {SDLK_KP_8, 0, 0, 72},
        {SDLK_KP_2, 0, 0, 80},
        {SDLK_KP_4, KMOD_NUM, '4', 75},
        {SDLK_KP_6, KMOD_NUM, '6', 77},
        {SDLK_KP_PERIOD, KMOD_NUM, '.', 83},
        {SDLK_KP_4, 0, 0, 75},
        {SDLK_KP_6, 0, 0, 77},
        {SDLK_KP_6, KMOD_LCTRL, 0, 116},
        {SDLK_KP_9, KMOD_LCTRL, 0, 132},
        {SDLK_KP_7, 0, 0, 71},
        {SDLK_KP_1, 0, 0, 79},
        {SDLK_KP_0, 0, 0, 82},
        {SDLK_a, KMOD_LCTRL, 1, 30},
        {SDLK_q, KMOD_RCTRL, 17, 16},
        {SDLK_z, KMOD_LCTRL, 26, 44},
    };
    for (const Case& c : cases) {
        const std::optional<pc::Key> key = pc::keyForSdlKey(c.key, c.modifiers);
        ASSERT_TRUE(key.has_value()) << SDL_GetKeyName(c.key) << " mod " << c.modifiers;
        EXPECT_EQ(key->ascii, c.ascii) << SDL_GetKeyName(c.key) << " mod " << c.modifiers;
        EXPECT_EQ(key->scan, c.scan) << SDL_GetKeyName(c.key) << " mod " << c.modifiers;
    }
}

TEST(SdlKeys, TextKeysAndF12AreNotKeyPresses) {
    // Printable keys arrive as text input; F12 is the window's own screenshot key.
    for (SDL_Keycode key : {SDLK_a, SDLK_SPACE, SDLK_1, SDLK_KP_5, SDLK_F12, SDLK_LSHIFT})
        EXPECT_FALSE(pc::keyForSdlKey(key, 0).has_value()) << SDL_GetKeyName(key);
    EXPECT_FALSE(pc::keyForSdlKey(SDLK_a, KMOD_LCTRL | KMOD_LALT).has_value());
}

TEST(SdlView, PictureIsTheLargestCentredFourByThree) {
    struct Case {
        int width, height;
        pc::ViewRect view;
    };
    const Case cases[] = {
        {1280, 960, {0, 0, 1280, 960}},  {1920, 1080, {240, 0, 1440, 1080}},
        {800, 1000, {0, 200, 800, 600}}, {641, 480, {0, 0, 640, 480}},
        {0, 480, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const pc::ViewRect v = pc::fitPicture(c.width, c.height);
        EXPECT_EQ(v.x, c.view.x) << c.width << "x" << c.height;
        EXPECT_EQ(v.y, c.view.y) << c.width << "x" << c.height;
        EXPECT_EQ(v.w, c.view.w) << c.width << "x" << c.height;
        EXPECT_EQ(v.h, c.view.h) << c.width << "x" << c.height;
    }
}

TEST(SdlView, PointerPositionsMapBothWays) {
    const pc::ViewRect view = pc::fitPicture(1920, 1080);  // 1440 x 1080 at x 240
    int x = 0, y = 0;
    pc::outputToMouse(view, 640, 200, 240, 0, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    pc::outputToMouse(view, 640, 200, 240 + 1439, 1079, x, y);
    EXPECT_EQ(x, 639);
    EXPECT_EQ(y, 199);
    pc::outputToMouse(view, 640, 350, 240 + 720, 540, x, y);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 175);
    // Positions in the black bars clamp to the screen edge.
    pc::outputToMouse(view, 640, 200, 10, 5, x, y);
    EXPECT_EQ(x, 0);
    pc::outputToMouse(view, 640, 200, 1900, 5, x, y);
    EXPECT_EQ(x, 639);

    // Where the pointer is drawn maps back to the same mouse position, at any window size.
    for (auto [w, h] : {std::pair{1280, 960}, {1000, 700}, {1920, 1080}, {640, 480}})
        for (auto [mw, mh] : {std::pair{640, 200}, {640, 350}}) {
            const pc::ViewRect v = pc::fitPicture(w, h);
            for (int mx = 0; mx < mw; mx += 7)
                for (int my = 0; my < mh; my += 5) {
                    int ox = 0, oy = 0, bx = 0, by = 0;
                    pc::mouseToOutput(v, mw, mh, mx, my, ox, oy);
                    pc::outputToMouse(v, mw, mh, ox, oy, bx, by);
                    ASSERT_EQ(bx, mx) << w << "x" << h << " " << mw << "x" << mh;
                    ASSERT_EQ(by, my) << w << "x" << h << " " << mw << "x" << mh;
                }
        }
}

// Host motion becomes mouse steps at the picture's scale, with no drift: parts of a step are
// kept, in either direction, and the first position after entering only sets the start.
TEST(SdlView, HostMotionIsScaledWithoutDrift) {
    const pc::ViewRect view = pc::fitPicture(1280, 960);  // scale 2: 2 px a step across
    pc::HostPointer pointer;
    EXPECT_EQ(pc::hostPointerMotion(pointer, view, 640, 200, 700, 500), std::pair(0, 0));
    int x = 0, y = 0;
    for (int i = 1; i <= 960; ++i) {  // one pixel at a time: 4.8 px a step down
        const auto [dx, dy] = pc::hostPointerMotion(pointer, view, 640, 200, 700 + i, 500 + i);
        x += dx;
        y += dy;
    }
    EXPECT_EQ(x, 480);
    EXPECT_EQ(y, 200);
    for (int i = 959; i >= 0; --i) {
        const auto [dx, dy] = pc::hostPointerMotion(pointer, view, 640, 200, 700 + i, 500 + i);
        x += dx;
        y += dy;
    }
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // The 640 x 350 graphics screen: 96 px down are 35 steps; a jump since the last position
    // counts whole.
    EXPECT_EQ(pc::hostPointerMotion(pointer, view, 640, 350, 700 - 20, 500 + 96),
              std::pair(-10, 35));
    pointer.known = false;  // the pointer left and came back in elsewhere
    EXPECT_EQ(pc::hostPointerMotion(pointer, view, 640, 200, 10, 10), std::pair(0, 0));
    EXPECT_EQ(pc::hostPointerMotion(pointer, view, 640, 200, 14, 10), std::pair(2, 0));
}

}  // namespace
