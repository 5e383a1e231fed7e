#include "keys.h"

#include <array>
#include <cctype>
#include <string>

namespace pc {

namespace {

struct NamedKey {
    const char* name;
    uint8_t ascii;
    uint8_t scan;
};

constexpr std::array<NamedKey, 33> kNamedKeys = {{
    {"Enter", 13, 28},      {"Esc", 27, 1},        {"Space", 32, 57},     {"Tab", 9, 15},
    {"Backspace", 8, 14},   {"Up", 0, 72},         {"Down", 0, 80},       {"Left", 0, 75},
    {"Right", 0, 77},       {"Home", 0, 71},       {"End", 0, 79},        {"PgUp", 0, 73},
    {"PgDn", 0, 81},        {"Ins", 0, 82},        {"Del", 0, 83},        {"F1", 0, 59},
    {"F2", 0, 60},          {"F3", 0, 61},         {"F4", 0, 62},         {"F5", 0, 63},
    {"F6", 0, 64},          {"F7", 0, 65},         {"F8", 0, 66},         {"F9", 0, 67},
    {"F10", 0, 68},         {"F11", 0, 133},       {"F12", 0, 134},       {"Ctrl+Left", 0, 115},
    {"Ctrl+Right", 0, 116}, {"Ctrl+PgUp", 0, 132}, {"Ctrl+PgDn", 0, 118}, {"Keypad8", '8', 72},
    {"Keypad2", '2', 80},
}};

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Scan codes of the US keyboard by the character on the key, unshifted and shifted.
uint8_t scanOfCharacter(char c) {
    static constexpr std::string_view kRows[] = {
        "1234567890-=", "!@#$%^&*()_+", "qwertyuiop[]", "QWERTYUIOP{}",
        "asdfghjkl;'",  "ASDFGHJKL:\"", "zxcvbnm,./",   "ZXCVBNM<>?",
    };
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

}  // namespace

std::optional<Key> keyByName(std::string_view name) {
    if (name.size() == 1) {
        unsigned char c = static_cast<unsigned char>(name[0]);
        if (c < 32 || c > 126) return std::nullopt;
        return keyForCharacter(static_cast<char>(c));
    }
    for (const NamedKey& k : kNamedKeys) {
        if (sameName(name, k.name)) return Key{k.ascii, k.scan};
    }
    return std::nullopt;
}

Key keyForCharacter(char c) {
    return Key{static_cast<uint8_t>(c), scanOfCharacter(c)};
}

}  // namespace pc
