/*
 * Checks quote replacement against a table of texts, settings removal against a real settings file
 * in a temporary directory, and key logging against captured log output. The key tests mix system
 * and application keys in one document, so that each shows both what is acted on and what is
 * passed over.
 */
#include "app/control/controllers/DeveloperToolUtilities.h"

#include "app/services/Logger.h"
#include "platform/settings/Settings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(DeveloperToolUtilitiesTest, NormalizeQuotes) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"curly apostrophe and double quotes", "It\u2019s \u201Cfine\u201D", "It's \"fine\""},
        {"low and reversed quotes", "\u201Aa\u201B \u201Eb\u201F", "'a' \"b\""},
        {"primes", "5\u2032 11\u2033", "5' 11\""},
        {"plain text unchanged", "plain 'text' \"here\"", "plain 'text' \"here\""},
        {"other non-ASCII kept", "caf\u00E9 \u2014 \u2026", "caf\u00E9 \u2014 \u2026"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizeQuotes(c.input), c.expected);
    }
}

TEST(DeveloperToolUtilitiesTest, RemoveAppDefaultsKeepsSystemKeysOnly) {
    test::TempDir dir;
    platform::Settings settings(dir.path() / "settings.json");
    // Only the exact prefix counts: "com.applesauce" starts with it and stays although no dot
    // follows, while "Com.apple.x" differs in case and is removed.
    const nlohmann::json defaults = {{"com.apple.keyboard", 1},
                                     {"com.applesauce", 2},
                                     {"alwaysUseOsController", true},
                                     {"Com.apple.x", 3}};
    // The keys have to be stored first, or their absence after the removal would prove nothing.
    for (const auto& [key, value] : defaults.items())
        settings.set(key, value);
    removeAppDefaults(defaults, settings);
    EXPECT_TRUE(settings.value("com.apple.keyboard"));
    EXPECT_TRUE(settings.value("com.applesauce"));
    EXPECT_FALSE(settings.value("alwaysUseOsController"));
    EXPECT_FALSE(settings.value("Com.apple.x"));
}

TEST(DeveloperToolUtilitiesTest, LogAppDefaultsKeys) {
    {
        // The inner scope ends this capture before the next one starts, so the two never overlap
        // and the second begins with its own record.
        ScopedLoggerCapture log;
        logAppDefaultsKeys(nlohmann::json::object());
        EXPECT_TRUE(log.texts(LogLevel::debug).empty());
    }
    ScopedLoggerCapture log;
    logAppDefaultsKeys({{"com.apple.a", 1}, {"maxParallelism", 3}});
    EXPECT_EQ(log.texts(LogLevel::debug), std::vector<std::string>{"key: maxParallelism"});
}

TEST(DeveloperToolUtilitiesTest, FeatureSupportStateStartsWithBothFlagsOff) {
    FeatureSupportState state;
    EXPECT_FALSE(state.includeImage.get());
    EXPECT_FALSE(state.stream.get());
}

} // namespace
} // namespace kv::app
