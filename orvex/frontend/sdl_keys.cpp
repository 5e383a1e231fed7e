/*
 * Turns an SDL key code and its modifier bits into the character and scan code pair a PC keyboard
 * reports. For named keys the switch only picks a name, which one lookup at the end turns into the
 * pair. The back tab, the function keys and Ctrl+letter build the pair directly, and the keypad
 * digits go through a table that also depends on Num Lock. An empty result means the press gives
 * no PC key here. Nothing is kept between calls.
 */
#include "frontend/sdl_keys.h"

#include "platform/keys.h"

namespace pc {
namespace {

// The numeric keypad as the PC keyboard has it: with Num Lock a digit (or the point) with the
// key's own scan code; without, the cursor key printed under it (keypad 5 gives nothing).
std::optional<Key> keypadKey(SDL_Keycode key, bool numLock, bool ctrl) {
    struct Pad {
        SDL_Keycode key;
        char digit;
        uint8_t scan;
        const char* plain;
        const char* withCtrl;
    };
    // Ctrl changes only four of these keys: with it keypad 9 gives "Ctrl+PgUp", while keypad 7
    // still gives "Home".
    static constexpr Pad kPad[] = {
        {SDLK_KP_7, '7', kScanHome, "Home", "Home"},
        {SDLK_KP_8, '8', kScanUp, "Up", "Up"},
        {SDLK_KP_9, '9', kScanPgUp, "PgUp", "Ctrl+PgUp"},
        {SDLK_KP_4, '4', kScanLeft, "Left", "Ctrl+Left"},
        {SDLK_KP_5, '5', kScanKeypad5, nullptr, nullptr},
        {SDLK_KP_6, '6', kScanRight, "Right", "Ctrl+Right"},
        {SDLK_KP_1, '1', kScanEnd, "End", "End"},
        {SDLK_KP_2, '2', kScanDown, "Down", "Down"},
        {SDLK_KP_3, '3', kScanPgDn, "PgDn", "Ctrl+PgDn"},
        {SDLK_KP_0, '0', kScanIns, "Ins", "Ins"},
        {SDLK_KP_PERIOD, '.', kScanDel, "Del", "Del"},
    };
    for (const Pad& pad : kPad) {
        if (pad.key != key) continue;
        // Num Lock is tested first, so a held Ctrl has no effect on the digits.
        if (numLock) return Key{uint8_t(pad.digit), pad.scan};
        const char* name = ctrl ? pad.withCtrl : pad.plain;
        if (name == nullptr) return std::nullopt;
        return keyByName(name);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Key> keyForSdlKey(SDL_Keycode key, Uint16 modifiers) {
    const bool ctrl = modifiers & KMOD_CTRL;
    const bool alt = modifiers & KMOD_ALT;
    const bool shift = modifiers & KMOD_SHIFT;
    const bool numLock = modifiers & KMOD_NUM;
    const char* name = nullptr;
    switch (key) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            name = "Enter";
            break;
        case SDLK_ESCAPE:
            name = "Esc";
            break;
        case SDLK_TAB:
            // Has to return before the lookup, since the name "Tab" would lose the Shift.
            if (shift) return Key{0, kScanTab};  // Shift+Tab, the back tab
            name = "Tab";
            break;
        case SDLK_BACKSPACE:
            name = "Backspace";
            break;
        case SDLK_UP:
            name = "Up";
            break;
        case SDLK_DOWN:
            name = "Down";
            break;
        case SDLK_LEFT:
            name = ctrl ? "Ctrl+Left" : "Left";
            break;
        case SDLK_RIGHT:
            name = ctrl ? "Ctrl+Right" : "Right";
            break;
        case SDLK_HOME:
            name = "Home";
            break;
        case SDLK_END:
            name = "End";
            break;
        case SDLK_PAGEUP:
            name = ctrl ? "Ctrl+PgUp" : "PgUp";
            break;
        case SDLK_PAGEDOWN:
            name = ctrl ? "Ctrl+PgDn" : "PgDn";
            break;
        case SDLK_INSERT:
            name = "Ins";
            break;
        case SDLK_DELETE:
            name = "Del";
            break;
        case SDLK_KP_7:
        case SDLK_KP_8:
        case SDLK_KP_9:
        case SDLK_KP_4:
        case SDLK_KP_5:
        case SDLK_KP_6:
        case SDLK_KP_1:
        case SDLK_KP_2:
        case SDLK_KP_3:
        case SDLK_KP_0:
        case SDLK_KP_PERIOD:
            return keypadKey(key, numLock, ctrl);
        case SDLK_F1:
        case SDLK_F2:
        case SDLK_F3:
        case SDLK_F4:
        case SDLK_F5:
        case SDLK_F6:
        case SDLK_F7:
        case SDLK_F8:
        case SDLK_F9:
        case SDLK_F10: {
            // As the keyboard BIOS has it: Alt before Ctrl before Shift.
            const int n = int(key - SDLK_F1);
            // Adding n relies on F1 to F10 having consecutive key codes and consecutive scan codes
            // in each of the four sets: Shift+F3 has n = 2 and gives kScanShiftF1 + 2.
            const uint8_t first = alt     ? kScanAltF1
                                  : ctrl  ? kScanCtrlF1
                                  : shift ? kScanShiftF1
                                          : kScanF1;
            return Key{0, uint8_t(first + n)};
        }
        // F11 needs its own constants because its PC scan codes do not continue the runs of F1 to
        // F10.
        case SDLK_F11:
            return Key{0, alt     ? kScanAltF11
                          : ctrl  ? kScanCtrlF11
                          : shift ? kScanShiftF11
                                  : kScanF11};
        default:
            // Ctrl+C gives 'c' - 'a' + 1 = 3 with the scan code of the plain letter. With Alt held
            // too, the letter gives nothing.
            if (ctrl && !alt && key >= SDLK_a && key <= SDLK_z) {
                const Key letter = keyForCharacter(char(key));
                return Key{uint8_t(key - SDLK_a + 1), letter.scan};
            }
            return std::nullopt;
    }
    // Each case that breaks out of the switch has set the name, so it is not null here.
    return keyByName(name);
}

}  // namespace pc
