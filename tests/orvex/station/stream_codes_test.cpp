/*
 * Checks how stream codes are set from option text and joined into stream names. A parser returns
 * an empty string when it takes the text and a refusal message when it does not, and on success it
 * writes the codes into the StreamCodes it was given. Every table row starts from a fresh
 * StreamCodes, so no row sees codes left by an earlier one.
 */
#include "station/stream_codes.h"

#include <gtest/gtest.h>

namespace orvex::station {
namespace {

TEST(StreamCodes, DefaultsAreTheSimulatorStationOnTheShortPeriodChannels) {
    StreamCodes codes;
    EXPECT_EQ(streamText(streamFor(codes, 1)), "XX_ORVX__EHZ");
    EXPECT_EQ(streamText(streamFor(codes, 2)), "XX_ORVX__EHN");
    EXPECT_EQ(streamText(streamFor(codes, 3)), "XX_ORVX__EHE");
}

// Codes are upper-cased on the way in, so "ge.wlf.00" gives GE, WLF and 00. The location may be
// left out or left empty after its dot, while an empty network or station is refused.
TEST(StreamCodes, StreamOptionTakesValidCodesAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool taken;
        std::string network, station, location;
    } cases[] = {
        {"GE.WLF", true, "GE", "WLF", ""},
        {"ge.wlf.00", true, "GE", "WLF", "00"},
        {"X.ABCDE.1", true, "X", "ABCDE", "1"},
        {"XX.ORVX.", true, "XX", "ORVX", ""},
        {"XX", false, "", "", ""},
        {"XXX.ORVX", false, "", "", ""},
        {"XX.ABCDEF", false, "", "", ""},
        {"XX..00", false, "", "", ""},
        {".ORVX", false, "", "", ""},
        {"XX.ORVX.000", false, "", "", ""},
        {"XX.OR-X", false, "", "", ""},
        {"XX.ORVX.00.EHZ", false, "", "", ""},
        {"X\xc3\xa9.ORVX", false, "", "", ""},
    };
    for (const Case& c : cases) {
        StreamCodes codes;
        std::string refusal = parseStreamOption(c.text, codes);
        EXPECT_EQ(refusal.empty(), c.taken) << c.text << ": " << refusal;
        if (c.taken) {
            EXPECT_EQ(codes.network, c.network) << c.text;
            EXPECT_EQ(codes.station, c.station) << c.text;
            EXPECT_EQ(codes.location, c.location) << c.text;
        } else {
            // Searching backwards from position 0 can only match at the very start, so a result of
            // 0 means the message begins with the option and the refused text.
            EXPECT_EQ(refusal.rfind("--stream " + c.text + ": ", 0), 0u) << refusal;
            EXPECT_EQ(codes.network, "XX") << "a refused text leaves the codes alone";
        }
    }
}

// A single character is completed with EH, and three characters stand as a whole code. Duplicates
// count after that step: in "Z,EHZ,E" the Z has already become EHZ.
TEST(StreamCodes, ChannelsOptionTakesLettersOrWholeCodes) {
    struct Case {
        std::string text;
        bool taken;
        std::array<std::string, 3> channels;
    } cases[] = {
        {"Z,N,E", true, {"EHZ", "EHN", "EHE"}},
        {"z,1,2", true, {"EHZ", "EH1", "EH2"}},
        {"HHZ,HHN,HHE", true, {"HHZ", "HHN", "HHE"}},
        {"Z,HN1,E", true, {"EHZ", "HN1", "EHE"}},
        {"Z,N", false, {}},
        {"Z,N,E,U", false, {}},
        {"Z,,E", false, {}},
        {"Z,NN,E", false, {}},
        {"Z,Z,E", false, {}},
        {"Z,EHZ,E", false, {}},
        {"Z,N,*", false, {}},
    };
    for (const Case& c : cases) {
        StreamCodes codes;
        std::string refusal = parseChannelsOption(c.text, codes);
        EXPECT_EQ(refusal.empty(), c.taken) << c.text << ": " << refusal;
        if (c.taken)
            EXPECT_EQ(codes.channels, c.channels) << c.text;
        else
            EXPECT_EQ(codes.channels[0], "EHZ") << c.text;
    }
}

}  // namespace
}  // namespace orvex::station
