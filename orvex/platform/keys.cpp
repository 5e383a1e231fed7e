/*
 * Turns key names and single characters into pairs of character code and scan code. A
 * one-character name goes straight to the character lookup; a longer one is sought in a fixed
 * table, and what the table lacks is tried as a modifier prefix followed by F1 to F10. Nothing
 * here keeps state between calls, and an unknown or empty name gives no key.
 */
#include "platform/keys.h"

#include <array>
#include <string>

#include "platform/cp437.h"

namespace pc {

namespace {

struct NamedKey {
    const char* name;
    uint8_t ascii;
    uint8_t scan;
};

// Keypad8 and Keypad2 pair a digit with an arrow's scan code, which sets them apart from the typed
// digits: "8" alone gets scan 9, Keypad8 gets 72.
constexpr std::array<NamedKey, 33> kNamedKeys = {{
    {"Enter", kEnter, kScanEnter},
    {"Esc", kEsc, kScanEsc},
    {"Space", ' ', kScanSpace},
    {"Tab", kTab, kScanTab},
    {"Backspace", kBackspace, kScanBackspace},
    {"Up", 0, kScanUp},
    {"Down", 0, kScanDown},
    {"Left", 0, kScanLeft},
    {"Right", 0, kScanRight},
    {"Home", 0, kScanHome},
    {"End", 0, kScanEnd},
    {"PgUp", 0, kScanPgUp},
    {"PgDn", 0, kScanPgDn},
    {"Ins", 0, kScanIns},
    {"Del", 0, kScanDel},
    {"F1", 0, kScanF1},
    {"F2", 0, kScanF2},
    {"F3", 0, kScanF3},
    {"F4", 0, kScanF4},
    {"F5", 0, kScanF5},
    {"F6", 0, kScanF6},
    {"F7", 0, kScanF7},
    {"F8", 0, kScanF8},
    {"F9", 0, kScanF9},
    {"F10", 0, kScanF10},
    {"F11", 0, kScanF11},
    {"F12", 0, kScanF12},
    {"Ctrl+Left", 0, kScanCtrlLeft},
    {"Ctrl+Right", 0, kScanCtrlRight},
    {"Ctrl+PgUp", 0, kScanCtrlPgUp},
    {"Ctrl+PgDn", 0, kScanCtrlPgDn},
    {"Keypad8", '8', kScanUp},
    {"Keypad2", '2', kScanDown},
}};

bool sameName(std::string_view a, std::string_view b) {
    return upperCase(a) == upperCase(b);
}

// Scan codes of the US keyboard by the character on the key, unshifted and shifted.
uint8_t scanOfCharacter(char c) {
    static constexpr std::string_view kRows[] = {
        "1234567890-=", "!@#$%^&*()_+", "qwertyuiop[]", "QWERTYUIOP{}",
        "asdfghjkl;'",  "ASDFGHJKL:\"", "zxcvbnm,./",   "ZXCVBNM<>?",
    };
    // Codes run on along a row, so a character's code is the row's first code plus its position:
    // 'e' is at 2, giving 16 + 2 = 18. The shifted row starts at the same code, so 'E' gives 18
    // too.
    static constexpr uint8_t kFirstScan[] = {2, 2, 16, 16, 30, 30, 44, 44};
    for (int r = 0; r < 8; ++r) {
        size_t at = kRows[r].find(c);
        if (at != std::string_view::npos) return static_cast<uint8_t>(kFirstScan[r] + at);
    }
    switch (c) {
        case '`':
        case '~':
            return 41;
        case '\\':
        case '|':
            return 43;
        case ' ':
            return 57;
        default:
            return 0;
    }
}

// "Shift+F1".."Shift+F10", "Ctrl+F1".."Ctrl+F10", "Alt+F1".."Alt+F10".
std::optional<Key> modifiedFunctionKey(std::string_view name) {
    struct Modifier {
        std::string_view prefix;
        uint8_t firstScan;
    };
    static constexpr Modifier kModifiers[] = {
        {"Shift+", kScanShiftF1}, {"Ctrl+", kScanCtrlF1}, {"Alt+", kScanAltF1}};
    for (const Modifier& mod : kModifiers) {
        if (name.size() <= mod.prefix.size() ||
            !sameName(name.substr(0, mod.prefix.size()), mod.prefix))
            continue;
        const std::string_view key = name.substr(mod.prefix.size());
        // Ctrl+F3 gives 94 + 3 - 1 = 96. Going past 10 would run into the next modifier's codes:
        // 94 + 10 is already Alt+F1.
        for (int n = 1; n <= 10; ++n)
            if (sameName(key, "F" + std::to_string(n)))
                return Key{0, uint8_t(mod.firstScan + n - 1)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Key> keyByName(std::string_view name) {
    // Case matters only here: "a" and "A" get different character codes, while longer names match
    // in either case.
    if (name.size() == 1) {
        unsigned char c = static_cast<unsigned char>(name[0]);
        if (c < 32 || c > 126) return std::nullopt;
        return keyForCharacter(static_cast<char>(c));
    }
    for (const NamedKey& k : kNamedKeys) {
        if (sameName(name, k.name)) return Key{k.ascii, k.scan};
    }
    return modifiedFunctionKey(name);
}

Key keyForCharacter(char c) {
    return Key{static_cast<uint8_t>(c), scanOfCharacter(c)};
}

}  // namespace pc
