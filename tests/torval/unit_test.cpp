// The converter's layers on their own: wildcard matching, the header reader, and putting a
// pair of outputs in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "output_file.h"
#include "recorder_header.h"
#include "wildcard.h"

namespace {

TEST(WildcardMatch, DosRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"900204??.WVM", "900204AB.WVM", true},
        {"900204??.WVM", "900204A.WVM", true},  // "?" ending the name part may match nothing
        {"900204??.WVM", "900204.WVM", true},
        {"900204??.WVM", "900204ABC.WVM", false},
        {"900204??.WVM", "900204AB.WV", false},
        {"*.WV?", "X.WV", true},  // and at the end of the extension
        {"*.WV?", "X.WVMM", false},
        {"a?c", "ac", false},  // a "?" inside a part matches exactly one character
        {"a?c", "abc", true},
        {"*.", "README", true},  // "*." lists names without an extension
        {"*.", "notes.txt", false},
        {"x?.", "x", true},
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"abc.?", "abc", true},  // an extension of "?" only may be no extension at all
        {"abc.??", "ABC", true},
        {"abc.??", "abc.d", true},
        {"abc.?", "abcd", false},
        {"abc.?", "abc.de", false},
        {"abc.?x", "abc", false},
        {"a?.?", "a", true},
        {"*.wvm", "A.WVM", true},                        // letters of either case
        {"*a*b*c*d*e*f*g*h*", "aabbccddeeffgg", false},  // no runaway backtracking
        {"**?*", "", false},
        {"*", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(torval::wildcardMatch(c.pattern, c.name), c.matches)
            << c.pattern << " " << c.name;
    }
}

std::string headerWith(const std::string& latitude, const std::string& longitude) {
    return "KR70\r\nTEST\r\n12:34:56 02/04/90\r\n\r\n\r\n\r\n\r\nABC\r\n" + latitude + "\r\n" +
           longitude + "\r\n1234\r\n";
}

TEST(HeaderCoordinates, DegreeSignInEitherEncoding) {
    const double latitude = 34.0 + 12.0 / 60 + 30.0 / 3600;
    const double longitude = -(118.0 + 30.0 / 60 + 15.0 / 3600);
    const char* const forms[][2] = {
        {"34\xF8"
         "12,30 N",
         "118\xF8"
         "30,15 W"},
        {"34\xC2\xB0"
         "12,30 N",
         "118\xC2\xB0"
         "30,15 W"},
    };
    for (const auto& form : forms) {
        torval::HeaderParse parsed = torval::parseRecorderHeader(headerWith(form[0], form[1]));
        EXPECT_NEAR(parsed.header.latitude, latitude, 1e-12) << form[0];
        EXPECT_NEAR(parsed.header.longitude, longitude, 1e-12) << form[1];
    }
    // A lone byte of the UTF-8 sign is no degree sign: the minutes stay 0.
    torval::HeaderParse lone =
        torval::parseRecorderHeader(headerWith("34\xB0"
                                               "12,00 N",
                                               "0"));
    EXPECT_NEAR(lone.header.latitude, 34.0, 1e-12);
}

std::string headerWithDate(const std::string& date) {
    return "KR70\r\nTEST\r\n" + date + "\r\n";
}

TEST(HeaderDate, FieldsBeyondSixteenBitsAreRefused) {
    struct Case {
        const char* line;
        const char* rejection;  // "" when the date is taken
        double startTime;
    };
    const Case cases[] = {
        {"12:00:00 06/15/2147483647", "ERROR: Year value out of range: 2147485547", 0.0},
        {"12:00:00 06/15/30868", "ERROR: Year value out of range: 32768", 0.0},
        {"12:00:00 06/15/-34769", "ERROR: Year value out of range: -32769", 0.0},
        {"12:00:00 65537/15/90", "ERROR: Month value out of range: 65537", 0.0},
        {"12:00:00 06/65551/90", "ERROR: Day value out of range: 65551", 0.0},
        {"65548:00:00 01/01/90", "ERROR: Hour value out of range: 65548", 0.0},
        {"12:65536:00 01/01/90", "ERROR: Minute value out of range: 65536", 0.0},
        // The largest year the time library holds is taken.
        {"00:00:00 01/01/30867", "", 971859427200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        torval::HeaderParse parsed = torval::parseRecorderHeader(headerWithDate(c.line));
        EXPECT_EQ(parsed.dateRejected, *c.rejection != '\0');
        EXPECT_EQ(parsed.rejection, c.rejection);
        EXPECT_EQ(parsed.header.startTime, c.startTime);
    }
}

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(OutputPair, WhenTheSecondCannotGoInPlaceTheFirstGetsItsOldFileBack) {
    // After both files were written a directory takes the second's name. Putting them in
    // place fails at the second, and the first name holds what it held before: its old
    // file, or nothing.
    for (bool firstExisted : {true, false}) {
        SCOPED_TRACE(firstExisted ? "first replaced" : "first new");
        std::string pattern = (fs::temp_directory_path() / "torval-pair-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const fs::path top = pattern;
        if (firstExisted) std::ofstream(top / "first") << "old first";
        std::ofstream(top / "second") << "old second";

        torval::OutputFile first, second;
        std::string reason;
        ASSERT_TRUE(torval::prepareOutput((top / "first").string(), first, reason));
        ASSERT_TRUE(torval::prepareOutput((top / "second").string(), second, reason));
        for (torval::OutputFile* output : {&first, &second}) {
            torval::UniqueFd fd = torval::createStaging(*output, reason);
            ASSERT_TRUE(fd.valid()) << reason;
            ASSERT_EQ(::write(fd.get(), "new", 3), 3);
        }
        fs::remove(top / "second");
        fs::create_directory(top / "second");

        std::string failed;
        EXPECT_FALSE(torval::commitOutputs({&first, &second}, failed, reason));
        EXPECT_EQ(failed, (top / "second").string());
        EXPECT_EQ(reason, "Is a directory");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(top))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        if (firstExisted) {
            EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
            EXPECT_EQ(contentOf(top / "first"), "old first");
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"second"});
        }
        fs::remove_all(top);
    }
}

}  // namespace
