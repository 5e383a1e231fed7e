// Outputs in a folder other users share: the links they plant at an output name and the
// files they own there. The cases give files to another user, so they need root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace tvtest {
namespace {

constexpr uid_t kNobody = 65534;

Recorder withStation(const std::string& station, int64_t frames = 4) {
    Recorder recorder;
    recorder.lines[7] = station;
    recorder.frames = frames;
    return recorder;
}

TEST(SharedFolder, LinksAtOutputNamesAreFollowedOnlyWhereProtectedLinksAre) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    // Root converts a.wvm in `shared`, where a link at an output name leads to a file of its
    // own elsewhere. The system follows a link in a sticky world-writable folder only when
    // it belongs to the one who follows it or to the folder's owner; so does the converter.
    struct Case {
        std::string name;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        std::string linkName;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky world-writable folder", 01777, 0, kNobody, "sa.wvm",
         false},
        {"the same at the miniSEED name", 01777, 0, kNobody, "sa.wvm.mseed", false},
        {"the user's own link there", 01777, 0, 0, "sa.wvm", true},
        {"the folder owner's link", 01777, kNobody, kNobody, "sa.wvm", true},
        {"a folder that is not sticky", 0777, 0, kNobody, "sa.wvm", true},
        {"a sticky folder that only its group may write", 01775, 0, kNobody, "sa.wvm", true},
    };
    ScratchDir refs;
    writeFile(refs.path / "a.wvm", recorderBytes(withStation("AAA")));
    ASSERT_EQ(runTorval({"/M", "a.wvm"}, refs.path).exitCode, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir top;
        const fs::path shared = top.path / "shared";
        fs::create_directories(top.path / "private");
        fs::create_directory(shared);
        writeFile(top.path / "private" / "important", "root's own file");
        writeFile(shared / "a.wvm", recorderBytes(withStation("AAA")));
        fs::create_symlink("../private/important", shared / c.linkName);
        ASSERT_EQ(::lchown((shared / c.linkName).c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        const std::vector<std::string> before = entriesOf(shared);

        RunResult r = runTorval({"/M", "a.wvm"}, shared);
        const std::string written = c.linkName == "sa.wvm" ? "sa.wvm" : "sa.wvm.mseed";
        if (c.followed) {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_TRUE(readFile(top.path / "private" / "important") ==
                        readFile(refs.path / written));
            EXPECT_TRUE(fs::is_symlink(shared / c.linkName));
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "ERROR: Unable to open file: " + (shared / c.linkName).string() +
                                 "\n       Symbolic link of another user in a sticky "
                                 "world-writable directory, not followed\n\n");
            EXPECT_EQ(readFile(top.path / "private" / "important"), "root's own file");
            EXPECT_EQ(entriesOf(shared), before);
        }
    }
}

TEST(SharedFolder, AnotherUsersOutputStopsTheRunBeforeEitherFileIsReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    // In a sticky folder `nobody` converts a.wvm; the SUDS name holds its own earlier file,
    // the miniSEED name root's, which the folder lets only root replace (although anyone may
    // write into it). Nothing is converted and both names keep what they held.
    ScratchDir top;
    ASSERT_EQ(::chmod(top.path.c_str(), 0755), 0);
    const fs::path shared = top.path / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    writeFile(shared / "a.wvm", recorderBytes(withStation("AAA")));
    writeFile(shared / "sa.wvm", "nobody's earlier file");
    writeFile(shared / "sa.wvm.mseed", "root's file");
    ASSERT_EQ(::chown((shared / "sa.wvm").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod((shared / "sa.wvm.mseed").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((shared / "a.wvm").c_str(), 0644), 0);
    const std::vector<std::string> before = entriesOf(shared);

    RunOptions asNobody;
    asNobody.user = static_cast<int>(kNobody);
    RunResult r = runTorvalWith({"/M", "a.wvm"}, shared, asNobody);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: Unable to open file: " + (shared / "sa.wvm.mseed").string() +
                         "\n       Operation not permitted (a file of another user in a sticky "
                         "directory)\n\n");
    EXPECT_EQ(readFile(shared / "sa.wvm"), "nobody's earlier file");
    EXPECT_EQ(readFile(shared / "sa.wvm.mseed"), "root's file");
    EXPECT_EQ(entriesOf(shared), before);

    // Once the file is nobody's, the same run replaces both.
    ASSERT_EQ(::chown((shared / "sa.wvm.mseed").c_str(), kNobody, kNobody), 0);
    RunResult again = runTorvalWith({"/M", "a.wvm"}, shared, asNobody);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(fs::file_size(shared / "sa.wvm"), 528u + 6 * 4);
    EXPECT_NE(readFile(shared / "sa.wvm.mseed"), "root's file");
}

}  // namespace
}  // namespace tvtest
