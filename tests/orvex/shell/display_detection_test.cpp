/*
 * Runs detectDisplay on an emulated machine with a chosen adapter and command line, then checks
 * the DisplayState it fills in and the first row of the screen. The helper detect builds a new
 * machine and state per call, so cases share nothing and may run in any order. An answer has to be
 * queued before detection starts, because the snow question is asked and read inside that one
 * call.
 */
#include "shell/display_detection.h"

#include <gtest/gtest.h>

#include "platform/input.h"
#include "platform/keys.h"
#include "platform/text_screen.h"
#include "screen_cells.h"

namespace orvex {
namespace {

// detect fills this by position in a braced return, so the order of the fields must match the
// order of the values there.
struct Detected {
    std::string displayType;
    bool monochrome;
    bool snowSuppression;
    std::string firstRow;
    std::array<int16_t, 16> colourMap;
};

// Runs the detection on a fresh machine; `answer` is typed ahead for the snow question.
Detected detect(pc::Adapter adapter, const char* commandLine, const char* answer = nullptr) {
    pc::Machine m;
    pc::initMachine(m, adapter, "", "");
    if (answer != nullptr) pc::pushKey(m, *pc::keyByName(answer));
    DisplayState d;
    // Starts from the identity map, so an entry that differs afterwards was changed by the
    // detection.
    for (int k = 0; k < 16; ++k) d.colourMap[k] = static_cast<int16_t>(k);
    detectDisplay(m, d, commandLine);
    EXPECT_FALSE(m.text.blink) << "bright backgrounds after detection";
    return {displayTypeName(d.displayType), d.monochrome, d.snowSuppression,
            testing_support::cells(m, 1, 1, 36), d.colourMap};
}

// In these cases the question appears with the CGA adapter alone; /cga on a VGA gives the CGA type
// without asking. Enter counts as yes.
TEST(DetectDisplay, TypeSwitchesAndSnow) {
    struct {
        pc::Adapter adapter;
        const char* commandLine;
        const char* answer;
        const char* displayType;
        bool monochrome;
        bool snow;
        bool asked;
    } cases[] = {
        {pc::Adapter::Vga, "", nullptr, "VGA", false, false, false},
        {pc::Adapter::Vga, "x /cga", nullptr, "CGA", false, false, false},
        {pc::Adapter::Ega, "", nullptr, "EGA", false, false, false},
        {pc::Adapter::Vga, "/B", nullptr, "VGA", true, false, false},
        {pc::Adapter::Cga, "", "n", "CGA", false, false, true},
        {pc::Adapter::Cga, "", "N", "CGA", false, false, true},
        {pc::Adapter::Cga, "", "y", "CGA", false, true, true},
        {pc::Adapter::Cga, "", "Enter", "CGA", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.displayType) + " " + c.commandLine + " " +
                     (c.answer ? c.answer : ""));
        Detected d = detect(c.adapter, c.commandLine, c.answer);
        EXPECT_EQ(d.displayType, c.displayType);
        EXPECT_EQ(d.monochrome, c.monochrome);
        EXPECT_EQ(d.snowSuppression, c.snow);
        // Compares two truth values, so a question that appears unasked fails as well as a missing
        // one. The prompt is 36 cells with its final space, the width detect reads.
        EXPECT_EQ(d.firstRow == "Do you need snow suppression (y/n): ", c.asked) << d.firstRow;
    }
}

TEST(DetectDisplay, BlackAndWhiteColourMap) {
    Detected d = detect(pc::Adapter::Vga, "/b");
    // Colours 0 to 6 become black and 7 to 15 bright white, so colour 7 maps to 15.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(d.colourMap[k], k <= 6 ? 0 : 15) << k;
    Detected colour = detect(pc::Adapter::Vga, "");
    for (int k = 0; k < 16; ++k) EXPECT_EQ(colour.colourMap[k], k) << k;
}

}  // namespace
}  // namespace orvex
