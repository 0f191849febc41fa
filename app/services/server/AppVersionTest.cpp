/*
 * Checks the version comparison, the os-release parsing, the version named by the build and the
 * reading of a version reply. The parsing tests are tables over functions that take plain text, so
 * they need neither a server nor the machine's own files, and a failure prints the input that
 * caused it.
 */
#include "app/services/server/AppVersion.h"

#include "app/services/server/VersionChecker.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(AppVersion, IsVersionOlderThan) {
    struct Case {
        const char* a;
        const char* b;
        bool older;
    };
    // "1.10" against "1.9" would come out wrong in a plain text comparison. "1.2.3-beta" counts as
    // 1.2, so it is older than "1.2.1" but not older than "1.2".
    const Case cases[] = {
        {"1.2", "1.2.1", true},       {"1.2.1", "1.2", false}, {"1.10", "1.9", false},
        {"1.9", "1.10", true},        {"2.0", "2.0.0", false}, {"2.0.0", "2.0", false},
        {"1.0", "", false},           {"", "", false},         {"", "1.0", true},
        {"1.x.5", "1.5", false},      {"1.x.5", "1.6", true},  {"1.2.3-beta", "1.2.1", true},
        {"1.2.3-beta", "1.2", false}, {"1..2", "1.2", false},  {"0.9.9", "9.9.9", true},
        {"9.9.9", "9.9.9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isVersion(c.a, c.b), c.older) << '"' << c.a << "\" < \"" << c.b << '"';
}

TEST(AppVersion, DeviceVersionFromOsRelease) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // "22.04" gives 22.4.0 because the pieces are read as numbers and lose leading zeros.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", "12.0.0"},
        {"VERSION_ID=22.04\n", "22.4.0"},
        {"VERSION_ID='15.3.1'\n", "15.3.1"},
        {"NAME=Arch Linux\n", "0.0.0"},
        {"VERSION_ID=\"rolling\"\n", "0.0.0"},
        {"", "0.0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceVersionFromOsRelease(c.text), c.expected) << c.text;
}

TEST(AppVersion, TheBuildNamesTheProjectVersion) {
    const auto version = currentAppVersion();
    ASSERT_TRUE(version.has_value());
    // This also fails for a version without any number, which would compare as 0 and so be older
    // than 0.0.1.
    EXPECT_FALSE(isVersion(*version, "0.0.1"));
}

TEST(AppVersion, LatestVersionFromReply) {
    struct Case {
        const char* body;
        std::optional<std::string> expected;
    };
    // A version comes back only when the status is the text "success" and the version is itself
    // text; a number in either place gives nothing.
    const Case cases[] = {
        {R"({"status":"success","version":"9.9.9"})", "9.9.9"},
        {R"({"status":"success","version":9.9})", std::nullopt},
        {R"({"status":"success"})", std::nullopt},
        {R"({"status":"failed","version":"9.9.9"})", std::nullopt},
        {R"({"status":1,"version":"9.9.9"})", std::nullopt},
        {R"(["success","9.9.9"])", std::nullopt},
        {"<html>oops</html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(latestVersionFromReply(c.body), c.expected) << c.body;
}

} // namespace
} // namespace kv::app
