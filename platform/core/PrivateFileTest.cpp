/*
 * Works on real files in a temporary folder and checks the permission bits left on disk along with
 * the content returned.
 */
#include "platform/core/PrivateFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace kv::platform {
namespace {

mode_t modeOf(const std::filesystem::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 0777;
}

void write(const std::filesystem::path& file, const std::string& content, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the content is on file before
    // chmod, which sets the exact mode whatever the umask.
    std::ofstream(file) << content;
    ::chmod(file.c_str(), mode);
}

TEST(PrivateFileTest, ReadsOnlyTheUsersOwnRegularFilesAndClosesOrRefusesOpenOnes) {
    test::TempDir dir;
    write(dir / "key", "secret", 0600);
    write(dir / "open", "shared", 0644);
    write(dir / "big", std::string(100, 'x'), 0600);
    std::filesystem::create_symlink(dir / "key", dir / "link");
    std::filesystem::create_directory(dir / "folder");

    EXPECT_EQ(readPrivateFile(dir / "key", OpenToOthers::refuse).value(), "secret");
    EXPECT_EQ(readPrivateFile(dir / "missing", OpenToOthers::refuse).value(), std::nullopt);
    // Passing narrow rules out the mode as the reason: the link fails at the open, the folder at
    // the regular-file check.
    for (const char* refused : {"link", "folder"})
        EXPECT_FALSE(readPrivateFile(dir / refused, OpenToOthers::narrow)) << refused;
    EXPECT_FALSE(readPrivateFile(dir / "big", OpenToOthers::refuse, 99)) << "past the limit";
    EXPECT_EQ(readPrivateFile(dir / "big", OpenToOthers::refuse, 100).value()->size(), 100u);

    // Refusing has to come before narrowing, which turns 0644 into 0600 and would let a later
    // refuse succeed.
    EXPECT_FALSE(readPrivateFile(dir / "open", OpenToOthers::refuse));
    EXPECT_EQ(modeOf(dir / "open"), 0644u) << "refusing leaves the file alone";
    EXPECT_EQ(readPrivateFile(dir / "open", OpenToOthers::narrow).value(), "shared");
    EXPECT_EQ(modeOf(dir / "open"), 0600u);
}

TEST(PrivateFileTest, ReplacingWritesTheWholeFileWithItsModeAndLeavesNothingBeside) {
    test::TempDir dir;
    write(dir / "token", "old", 0600);
    ASSERT_TRUE(replaceFile(dir / "token", "new", 0644));
    EXPECT_EQ(readPrivateFile(dir / "token", OpenToOthers::narrow).value(), "new");
    ASSERT_TRUE(replaceFile(dir / "token", "newer", 0600));
    EXPECT_EQ(modeOf(dir / "token"), 0600u);
    // Only "token" may remain; a temporary file left behind would make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // The temporary file goes into the target's folder, so a missing folder fails before any
    // rename.
    EXPECT_FALSE(replaceFile(dir / "no-such-folder" / "token", "x", 0600));
}

} // namespace
} // namespace kv::platform
