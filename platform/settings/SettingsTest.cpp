#include "platform/settings/Settings.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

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

TEST(Settings, NonObjectJsonCountsAsUnreadable) {
    test::TempDir dir;
    auto path = dir / "settings.json";
    std::ofstream(path) << "[1, 2, 3]";
    Settings settings(path);
    EXPECT_TRUE(settings.setAsidePath());
}

} // namespace
} // namespace kv::platform
