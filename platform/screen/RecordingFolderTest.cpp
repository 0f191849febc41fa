/*
 * Runs ownRuntimeFolder on real temporary directories, once for each listed starting state, and
 * checks both the verdict and the folder left on disk.
 */
#include "platform/screen/RecordingFolder.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

TEST(RecordingFolder, OnlyAFolderOfOurOwnClosedToOthersServes) {
    enum class Before { nothing, openFolder, closedFolder, file, linkToFolder };
    struct Case {
        const char* name;
        Before before;
        bool serves;
    };
    const Case cases[] = {
        {"made when missing", Before::nothing, true},
        {"a folder others may enter is closed", Before::openFolder, true},
        {"our closed folder", Before::closedFolder, true},
        {"a file in the way", Before::file, false},
        {"a link in the way", Before::linkToFolder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runtime folder for each case, so nothing one case leaves behind reaches the next.
        test::TempDir runtime;
        const fs::path folder = runtime / "kevolta";
        switch (c.before) {
        case Before::nothing:
            break;
        case Before::openFolder:
            // The mode is set by chmod afterwards because the umask cuts what create_directory
            // asks for: under 022, 0777 would become 0755.
            fs::create_directory(folder);
            ::chmod(folder.c_str(), 0777);
            break;
        case Before::closedFolder:
            fs::create_directory(folder);
            ::chmod(folder.c_str(), 0700);
            break;
        case Before::file:
            std::ofstream(folder) << "x";
            break;
        case Before::linkToFolder:
            // The link leads to a real folder, so a check that followed it would find a directory
            // and wrongly accept the path.
            fs::create_directory(runtime / "elsewhere");
            fs::create_directory_symlink(runtime / "elsewhere", folder);
            break;
        }
        const auto result = ownRuntimeFolder(runtime.path());
        EXPECT_EQ(result.has_value(), c.serves) << (result ? result->string() : result.error());
        if (result) {
            // lstat looks at the path itself, so a link to a folder would not pass as one.
            struct stat info {};
            ASSERT_EQ(::lstat(result->c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
    }
}

} // namespace
} // namespace kv::platform
