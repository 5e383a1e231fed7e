/*
 * Checks the table that turns key names into pairs of character and scan code, and that names
 * outside it give no value. Keys without a character have 0 there, so the scan code alone tells
 * them apart.
 */
#include "platform/keys.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(Keys, NamesGiveThePcCodes) {
    // The scan code names the physical key, so a and A share 30 and / and ? share 53. Keypad8
    // shares 72 with Up and differs only in its character. Shift, Ctrl and Alt with F1 to F10 are
    // runs of ten starting at 84, 94 and 104.
    struct {
        const char* name;
        int ascii, scan;
    } cases[] = {
        {"Enter", 13, 28},     {"Esc", 27, 1},         {"Space", 32, 57},     {"Tab", 9, 15},
        {"Backspace", 8, 14},  {"Up", 0, 72},          {"Down", 0, 80},       {"Left", 0, 75},
        {"Right", 0, 77},      {"Home", 0, 71},        {"End", 0, 79},        {"PgUp", 0, 73},
        {"PgDn", 0, 81},       {"Ins", 0, 82},         {"Del", 0, 83},        {"F1", 0, 59},
        {"F6", 0, 64},         {"F10", 0, 68},         {"F11", 0, 133},       {"F12", 0, 134},
        {"Ctrl+Left", 0, 115}, {"Ctrl+Right", 0, 116}, {"Ctrl+PgUp", 0, 132}, {"Ctrl+PgDn", 0, 118},
        {"Keypad8", '8', 72},  {"Keypad2", '2', 80},   {"a", 'a', 30},        {"A", 'A', 30},
        {"1", '1', 2},         {"0", '0', 11},         {"q", 'q', 16},        {"M", 'M', 50},
        {"/", '/', 53},        {"?", '?', 53},         {"\\", '\\', 43},      {"=", '=', 13},
        {";", ';', 39},        {"~", '~', 41},         {"x", 'x', 45},        {"p", 'p', 25},
        {"Shift+F1", 0, 84},   {"shift+f6", 0, 89},    {"Shift+F10", 0, 93},  {"Ctrl+F1", 0, 94},
        {"Ctrl+F10", 0, 103},  {"Alt+F1", 0, 104},     {"Alt+F6", 0, 109},    {"Alt+F10", 0, 113},
    };
    for (const auto& c : cases) {
        auto key = keyByName(c.name);
        // Stops here on a missing name, since the lines below read the value.
        ASSERT_TRUE(key.has_value()) << c.name;
        EXPECT_EQ(key->ascii, c.ascii) << c.name;
        EXPECT_EQ(key->scan, c.scan) << c.name;
    }
}

TEST(Keys, UnknownNamesAreRefused) {
    // Near misses of valid names. Counting from 84 for F1, Shift+F0 would come out as 83, the code
    // of Del.
    for (const char* name :
         {"", "F13", "Ctrl+X", "Enterr", "\x01", "Shift+F11", "Alt+", "Shift+F0", "Ctrl+F"}) {
        EXPECT_FALSE(keyByName(name).has_value()) << name;
    }
}

}  // namespace
}  // namespace pc
