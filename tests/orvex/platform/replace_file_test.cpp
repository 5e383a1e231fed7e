// Replacing a file whole: links followed, permissions kept, and a failure that leaves the old
// file and no temporary behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "temp_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using testing_support::namesIn;
using testing_support::readBytes;
using testing_support::SmallDisk;
using testing_support::WorkDirectory;
using testing_support::writeBytes;

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(ReplaceFile, NewAndOldFilesHoldExactlyTheNewBytes) {
    // The tests use bare relative names such as new.dat and then list dir.path, so both must mean
    // the same directory while dir lives.
    WorkDirectory dir;
    std::string reason;
    ASSERT_TRUE(pc::replaceFile("new.dat", bytesOf("abc"), reason)) << reason;
    EXPECT_EQ(readBytes("new.dat"), "abc");
    // The mask can only be read by setting another, so it is set to 0 and put back at once. A
    // newly made file must get 0666 without the mask's bits: a mask of 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status("new.dat").permissions(), static_cast<fs::perms>(0666 & ~mask));

    writeBytes("old.dat", std::string(100, 'x'));
    // With the usual mask of 022 a fresh file would get 0644, so 0640 shows that the permissions
    // came from the old file.
    fs::permissions("old.dat", static_cast<fs::perms>(0640));
    ASSERT_TRUE(pc::replaceFile("old.dat", bytesOf("12"), reason)) << reason;
    EXPECT_EQ(readBytes("old.dat"), "12");  // shorter than before: nothing of the old is left
    EXPECT_EQ(fs::status("old.dat").permissions(), static_cast<fs::perms>(0640));
    // The listing must match exactly, so a temporary left beside the two files would fail here.
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"new.dat", "old.dat"}));

    // The superuser replacing another user's file leaves it that user's.
    if (::geteuid() == 0) {
        // Owner and group get different numbers, so a mix-up of the two would show.
        ASSERT_EQ(::chown("old.dat", 4321, 4322), 0);
        ASSERT_TRUE(pc::replaceFile("old.dat", bytesOf("3"), reason)) << reason;
        struct stat st {};
        ASSERT_EQ(::stat("old.dat", &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

TEST(ReplaceFile, LinksAreFollowedAndStay) {
    WorkDirectory dir;
    fs::create_directories("data/deep");
    writeBytes("data/deep/target.dat", "old");
    // A relative link in another directory than the one it points into, and a link to it.
    fs::create_symlink("deep/target.dat", "data/link.dat");
    // The chain is top.dat, data/link.dat, data/deep/target.dat. The middle link's text,
    // deep/target.dat, counts from data, the directory the link is in. Taken from the working
    // directory it would name a path that does not exist.
    fs::create_symlink("data/link.dat", "top.dat");
    std::string reason;
    ASSERT_TRUE(pc::replaceFile("top.dat", bytesOf("new"), reason)) << reason;
    EXPECT_TRUE(fs::is_symlink("top.dat"));
    EXPECT_TRUE(fs::is_symlink("data/link.dat"));
    EXPECT_EQ(readBytes("data/deep/target.dat"), "new");
    // The target's own directory is listed because a temporary made next to the target would be
    // left there, not beside top.dat.
    EXPECT_EQ(namesIn(dir.path / "data/deep"), std::vector<std::string>{"target.dat"});

    // A dangling link makes its target.
    fs::create_symlink("data/made.dat", "dangling.dat");
    // data/made.dat does not exist before this call. The link has to survive, so the new file must
    // appear under the target's name and not in place of dangling.dat.
    ASSERT_TRUE(pc::replaceFile("dangling.dat", bytesOf("x"), reason)) << reason;
    EXPECT_TRUE(fs::is_symlink("dangling.dat"));
    EXPECT_EQ(readBytes("data/made.dat"), "x");
}

TEST(ReplaceFile, RefusalsSayWhyAndChangeNothing) {
    WorkDirectory dir;
    fs::create_directory("folder");
    // The link names itself, so following it never reaches a file and the system gives up with
    // ELOOP.
    fs::create_symlink("loop.dat", "loop.dat");
    struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"folder", "Is a directory"},
        {"no/such/dir/file.dat", "No such file or directory"},
        {"loop.dat", "Too many levels of symbolic links"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so that a reason left by the case before cannot satisfy
        // the comparison.
        std::string reason;
        EXPECT_FALSE(pc::replaceFile(c.name, bytesOf("abc"), reason)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
    // The refused directory is checked inside as well, where a temporary could otherwise go unseen
    // by the listing below.
    EXPECT_TRUE(fs::is_empty("folder"));
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"folder", "loop.dat"}));
}

TEST(ReplaceFile, AFullDiskLeavesTheOldFileWhole) {
    SmallDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const std::string old(3000, 'o');
    writeBytes(disk.file("samples.dat"), old);
    disk.fill();
    std::string reason;
    // The new content is longer than the old and shares no byte value with it, so even a partial
    // overwrite would show in the comparison with old.
    EXPECT_FALSE(pc::replaceFile(disk.file("samples.dat"), std::vector<uint8_t>(16384, 7), reason));
    EXPECT_EQ(reason, "No space left on device");
    EXPECT_EQ(readBytes(disk.file("samples.dat")), old);
    EXPECT_EQ(namesIn(disk.path), (std::vector<std::string>{"filler", "samples.dat"}));
}

TEST(ReplaceFile, AReadOnlyDiskIsRefused) {
    SmallDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    writeBytes(disk.file("samples.dat"), "old");
    // The file has to be written before this step, since nothing can be created afterwards.
    // MS_REMOUNT changes the flags of the existing mount, so its content stays.
    ASSERT_EQ(::mount("tmpfs", disk.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    std::string reason;
    EXPECT_FALSE(pc::replaceFile(disk.file("samples.dat"), bytesOf("new"), reason));
    EXPECT_EQ(reason, "Read-only file system");
    EXPECT_EQ(readBytes(disk.file("samples.dat")), "old");
}

}  // namespace
}  // namespace orvex
