#include "platform/settings/Settings.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::platform {
namespace {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Settings, ValuesPersistAcrossInstancesWithTypedReads) {
    test::TempDir dir;
    auto path = dir / "config" / "settings.json";
    {
        Settings settings(path);
        EXPECT_TRUE(settings.set("showDebug", true));
        EXPECT_TRUE(settings.set("maxParallelism", 3));
        EXPECT_TRUE(settings.set("name", "kevo"));
    }
    Settings reopened(path);
    EXPECT_EQ(reopened.boolean("showDebug"), true);
    EXPECT_EQ(reopened.integer("maxParallelism"), 3);
    EXPECT_EQ(reopened.string("name"), "kevo");
    // A value of another type reads as absent rather than converted.
    EXPECT_FALSE(reopened.string("maxParallelism"));
    EXPECT_FALSE(reopened.boolean("missing"));
    EXPECT_TRUE(reopened.remove("name"));
    EXPECT_FALSE(Settings(path).string("name"));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

TEST(Settings, UnreadableFileIsSetAsideNotOverwritten) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    std::ofstream(path) << "{ this is not json";
    Settings settings(path);
    ASSERT_TRUE(settings.setAsidePath());
    EXPECT_EQ(readFile(*settings.setAsidePath()), "{ this is not json");
    EXPECT_FALSE(settings.value("anything"));
    EXPECT_TRUE(settings.set("fresh", 1));
    EXPECT_EQ(readFile(*settings.setAsidePath()), "{ this is not json");
    EXPECT_EQ(Settings(path).integer("fresh"), 1);
}

// Two unreadable files within one second keep a set-aside file each.
TEST(Settings, EverySetAsideFileKeepsItsOwnName) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    std::ofstream(path) << "first broken";
    auto first = Settings(path).setAsidePath();
    std::ofstream(path) << "second broken";
    auto second = Settings(path).setAsidePath();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(readFile(*first), "first broken");
    EXPECT_EQ(readFile(*second), "second broken");
}

// Text that is not UTF-8 is repaired when it is set, so it never poisons later saves; numbers
// outside the signed 64-bit range read as absent instead of wrapping.
TEST(Settings, InvalidTextAndOutOfRangeNumbers) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    Settings settings(path);
    EXPECT_TRUE(settings.set("name", std::string("ab\xff\xfe") + "c"));
    EXPECT_TRUE(settings.set(std::string("key\xc3"), nlohmann::json::array({std::string("x\x80")})));
    EXPECT_TRUE(settings.set("after", 1));
    EXPECT_EQ(settings.string("name"), "ab\uFFFD\uFFFDc");
    Settings reopened(path);
    EXPECT_EQ(reopened.string("name"), "ab\uFFFD\uFFFDc");
    EXPECT_EQ(reopened.integer("after"), 1);
    EXPECT_EQ(reopened.value("key\uFFFD"), nlohmann::json::array({"x\uFFFD"}));

    EXPECT_TRUE(settings.set("huge", std::numeric_limits<uint64_t>::max()));
    EXPECT_TRUE(settings.set("largest", std::numeric_limits<int64_t>::max()));
    EXPECT_TRUE(settings.set("negative", -5));
    EXPECT_FALSE(settings.integer("huge"));
    EXPECT_EQ(settings.integer("largest"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(settings.integer("negative"), -5);
}

// Two processes writing one file keep each other's keys, and a reader sees what another saved.
TEST(Settings, ProcessesSharingTheFileKeepEachOthersChanges) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    constexpr int kKeys = 200;
    auto writeKeys = [&](const std::string& prefix) {
        Settings settings(path);
        bool all = true;
        for (int i = 0; i < kKeys; ++i)
            all = settings.set(prefix + std::to_string(i), i) && all;
        return all;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(writeKeys("child") ? 0 : 1);
    EXPECT_TRUE(writeKeys("parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Settings reader(path);
    EXPECT_EQ(reader.value("child0"), 0);
    auto stored = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(stored.size(), std::size_t(2 * kKeys));
    Settings other(path);
    EXPECT_TRUE(other.set("late", "from another writer"));
    EXPECT_EQ(reader.string("late"), "from another writer");
}

TEST(Settings, NonObjectJsonCountsAsUnreadable) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    std::ofstream(path) << "[1, 2, 3]";
    Settings settings(path);
    EXPECT_TRUE(settings.setAsidePath());
}

} // namespace
} // namespace kv::platform
