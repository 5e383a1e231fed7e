// The loader's rule for values the program cannot work with, and a save that cannot lose the
// file it replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "screen_fixture.h"
#include "shell/settings.h"

namespace orvex {
namespace {

using testing_support::readBytes;
using testing_support::SmallDisk;
using testing_support::WorkDirectory;
using testing_support::writeBytes;

// Gives the encoded record as a string so that it can be joined to a tail and compared with
// readBytes directly.
std::string recordBytes(const Settings& s) {
    SettingsRecord r = encodeSettings(s);
    return std::string(r.begin(), r.end());
}

// A record with every field away from its default but usable.
Settings unusual() {
    // Several values sit right on a limit that the table below crosses by one: setSize 8192
    // against 8193, displayGain 14 against 15, bitFormat 2 against 1, channel 3 against 4.
    // Tightening a limit in the loader by one would therefore fail the "usable" case.
    Settings s;
    s.sampleRate = 1;
    s.setSize = 8192;
    s.setSizeIndex = 0;
    s.voltsPerCount = 0;
    // Huge but finite, so it must load unchanged; the table has infinity and NaN replaced.
    s.fullScaleDbOffset = -1e300;
    s.displayGain = 14;
    s.displayOffset = -32768;
    s.windowSeconds = 32767;
    s.updateSeconds = 1;
    s.channel = 3;
    s.comPort = -7;
    s.bitFormat = 2;
    return s;
}

TEST(SettingsRule, UnusableFieldsLoadAsTheirDefaultsAndTheRestAsTheyAre) {
    const Settings defaults;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Both functions start from the same unusual() record and touch the same field. Comparing
    // whole records then shows that one bad field is replaced alone and does not reset its
    // neighbours.
    struct Case {
        const char* what;
        std::function<void(Settings&)> spoil;   // makes one field unusable
        std::function<void(Settings&)> expect;  // what the loader makes of it
    };
    // Taken together with unusual(), the rows pin the ranges from both sides, for example
    // setSizeIndex from 0 to 7 and channel from 1 to 3. The functions that capture by reference
    // rely on defaults, nan and inf outliving the table.
    const Case cases[] = {
        {"usable", [](Settings&) {}, [](Settings&) {}},
        {"sampleRate 0", [](Settings& s) { s.sampleRate = 0; },
         [&](Settings& s) { s.sampleRate = defaults.sampleRate; }},
        {"sampleRate -5", [](Settings& s) { s.sampleRate = -5; },
         [&](Settings& s) { s.sampleRate = defaults.sampleRate; }},
        {"setSize 0", [](Settings& s) { s.setSize = 0; },
         [&](Settings& s) { s.setSize = defaults.setSize; }},
        {"setSize 8193", [](Settings& s) { s.setSize = 8193; },
         [&](Settings& s) { s.setSize = defaults.setSize; }},
        {"setSize -1", [](Settings& s) { s.setSize = -1; },
         [&](Settings& s) { s.setSize = defaults.setSize; }},
        {"setSizeIndex 8", [](Settings& s) { s.setSizeIndex = 8; },
         [&](Settings& s) { s.setSizeIndex = defaults.setSizeIndex; }},
        {"setSizeIndex -1", [](Settings& s) { s.setSizeIndex = -1; },
         [&](Settings& s) { s.setSizeIndex = defaults.setSizeIndex; }},
        {"voltsPerCount NaN", [&](Settings& s) { s.voltsPerCount = nan; },
         [&](Settings& s) { s.voltsPerCount = defaults.voltsPerCount; }},
        {"fullScaleDbOffset -inf", [&](Settings& s) { s.fullScaleDbOffset = -inf; },
         [&](Settings& s) { s.fullScaleDbOffset = defaults.fullScaleDbOffset; }},
        {"displayGain 15", [](Settings& s) { s.displayGain = 15; },
         [&](Settings& s) { s.displayGain = defaults.displayGain; }},
        {"displayGain -1", [](Settings& s) { s.displayGain = -1; },
         [&](Settings& s) { s.displayGain = defaults.displayGain; }},
        {"windowSeconds 0", [](Settings& s) { s.windowSeconds = 0; },
         [&](Settings& s) { s.windowSeconds = defaults.windowSeconds; }},
        {"updateSeconds -1", [](Settings& s) { s.updateSeconds = -1; },
         [&](Settings& s) { s.updateSeconds = defaults.updateSeconds; }},
        {"channel 4", [](Settings& s) { s.channel = 4; },
         [&](Settings& s) { s.channel = defaults.channel; }},
        {"channel 0", [](Settings& s) { s.channel = 0; },
         [&](Settings& s) { s.channel = defaults.channel; }},
        {"bitFormat 1", [](Settings& s) { s.bitFormat = 1; },
         [&](Settings& s) { s.bitFormat = defaults.bitFormat; }},
        {"bitFormat 17", [](Settings& s) { s.bitFormat = 17; },
         [&](Settings& s) { s.bitFormat = defaults.bitFormat; }},
    };
    WorkDirectory dir;
    for (const Case& c : cases) {
        Settings inFile = unusual();
        c.spoil(inFile);
        Settings expected = unusual();
        c.expect(expected);
        writeBytes("ORVEX.CFG", recordBytes(inFile));
        Settings current, saved;
        // No path is passed, so the loader looks for its default name in the working directory,
        // where the record was just written.
        loadSettings(current, saved);
        EXPECT_EQ(current, expected) << c.what;
        EXPECT_EQ(saved, expected) << c.what;
    }
}

TEST(SettingsRule, ShortFilesLoadAsZerosWithTheUnusableOnesReplaced) {
    WorkDirectory dir;
    // An empty file is not treated like a missing one: the record is read as 36 zero bytes and
    // then checked field by field. Zero is usable for the six fields set below, while sampleRate,
    // setSize, windowSeconds, updateSeconds, channel and bitFormat fall back to their defaults.
    writeBytes("ORVEX.CFG", "");
    Settings current, saved;
    loadSettings(current, saved);
    Settings expected;  // every zero field that cannot be worked with is a default
    expected.voltsPerCount = 0;
    expected.fullScaleDbOffset = 0;
    expected.setSizeIndex = 0;
    expected.displayGain = 0;
    expected.displayOffset = 0;
    expected.comPort = 0;
    EXPECT_EQ(current, expected);
    EXPECT_EQ(saved, expected);
}

TEST(SettingsSave, ReplacesTheRecordKeepsTheTailAndFollowsALink) {
    WorkDirectory dir;
    const std::string tail = "tail bytes after the record";
    // The 36 filler bytes stand where the record goes: ten 16-bit fields and two 8-byte doubles.
    // Whatever follows them is the tail to be kept.
    writeBytes("real.cfg", std::string(36, '\x55') + tail);
    // Renaming a new file over the link itself would turn the link into a plain file and leave
    // real.cfg with its old bytes. Both are checked below.
    std::filesystem::create_symlink("real.cfg", "ORVEX.CFG");
    Settings current = unusual(), saved;
    std::string reason;
    ASSERT_TRUE(saveSettings(current, saved, kSettingsFile, &reason)) << reason;
    EXPECT_EQ(saved, current);
    EXPECT_EQ(readBytes("real.cfg"), recordBytes(current) + tail);
    EXPECT_TRUE(std::filesystem::is_symlink("ORVEX.CFG"));

    // A file shorter than the record becomes exactly the record.
    writeBytes("short.cfg", "abc");
    ASSERT_TRUE(saveSettings(current, saved, "short.cfg", &reason)) << reason;
    EXPECT_EQ(readBytes("short.cfg"), recordBytes(current));
}

TEST(SettingsSave, FailuresGiveTheReasonAndLeaveTheFile) {
    WorkDirectory dir;
    // A directory under the name makes the save fail even for root, whom file permissions would
    // not stop.
    std::filesystem::create_directory("ORVEX.CFG");
    Settings current = unusual(), saved;
    std::string reason;
    EXPECT_FALSE(saveSettings(current, saved, kSettingsFile, &reason));
    EXPECT_EQ(reason, "Is a directory");
    EXPECT_EQ(saved, current);  // the values stay in effect

    SmallDisk disk;
    // The directory half of the test has already run by now; only the full-disk half depends on
    // the mount.
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // A full disk: the old record and its long tail are all kept.
    const std::string old = recordBytes(Settings{}) + std::string(20000, 't');
    // The file is 20036 bytes. Truncating it before finding room for the new contents would lose
    // the tail, which the comparison of the whole file would show.
    writeBytes(disk.file("ORVEX.CFG"), old);
    disk.fill();
    EXPECT_FALSE(saveSettings(current, saved, disk.file("ORVEX.CFG"), &reason));
    EXPECT_EQ(reason, "No space left on device");
    EXPECT_EQ(readBytes(disk.file("ORVEX.CFG")), old);
}

// Where the file cannot be replaced by a new one that is still the same file, record 1 is
// written into it: the tail, every hard link, the owner and the mode stay.
TEST(SettingsSave, WritesRecordOneInPlaceWhereReplacingWouldLoseTheFile) {
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    // In each case a new file renamed into place would go wrong: the second link would keep the
    // old contents, the owner would change to the saving user, or the directory would not allow a
    // new file at all.
    enum class Where { SecondLink, OtherOwner, LockedDirectory };
    for (Where where : {Where::SecondLink, Where::OtherOwner, Where::LockedDirectory}) {
        if (where == Where::OtherOwner && !root) continue;  // only root can give a file away
        SCOPED_TRACE(static_cast<int>(where));
        WorkDirectory dir;
        const std::string tail = "tail bytes after the record";
        writeBytes("ORVEX.CFG", std::string(36, '\x55') + tail);
        ::chmod("ORVEX.CFG", 0666);
        struct stat before {};
        if (where == Where::SecondLink) std::filesystem::create_hard_link("ORVEX.CFG", "other.cfg");
        if (where == Where::OtherOwner) {
            ASSERT_EQ(::chown("ORVEX.CFG", kNobody, kNobody), 0);
        }
        // Taken after the link and the change of owner, so that before already includes them; with
        // the second link st_nlink is 2.
        ASSERT_EQ(::stat("ORVEX.CFG", &before), 0);

        Settings current = unusual(), saved;
        std::string reason;
        if (where == Where::LockedDirectory) {
            // A directory the saving user may enter but not write: root saves as nobody.
            ::chmod(dir.path.c_str(), root ? 0755 : 0555);
            // Dropping root cannot be undone, so it happens in a child and the parent keeps the
            // rights it needs for clean-up. The file's mode 0666 lets the child write the file
            // though it cannot add one to the directory. The child's copy of saved is lost, so the
            // parent judges by exit status and file contents.
            pid_t child = ::fork();
            if (child == 0) {
                // The group goes first, because after setuid the process may no longer change it.
                // Status 2 keeps a failed switch of user apart from a refused save, which exits
                // with 1, and _exit keeps the child from running the parent's exit handlers.
                if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
                ::_exit(saveSettings(current, saved, dir.file("ORVEX.CFG")) ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ::chmod(dir.path.c_str(), 0700);
            // False when the child was killed by a signal, in which case the exit status would
            // mean nothing.
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the save was refused";
        } else {
            ASSERT_TRUE(saveSettings(current, saved, kSettingsFile, &reason)) << reason;
        }
        EXPECT_EQ(readBytes("ORVEX.CFG"), recordBytes(current) + tail);
        struct stat after {};
        ASSERT_EQ(::stat("ORVEX.CFG", &after), 0);
        // The inode number identifies the file itself, so an unchanged one means that the bytes
        // were written into the existing file.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (where == Where::SecondLink) {
            // Both names lead to one inode, so the new record must be readable through the other
            // link as well.
            EXPECT_EQ(readBytes("other.cfg"), readBytes("ORVEX.CFG"));
        }
    }
}

}  // namespace
}  // namespace orvex
