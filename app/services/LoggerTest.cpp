/*
 * Pins down the log's line format, the nesting of captures, the silence without a destination and
 * the level switches. Lines are read back through captures, except in the silence test, which
 * watches the standard streams instead. The switch test asks logLevelShown directly with its own
 * settings file, so the shared settings play no part.
 */
#include "app/services/Logger.h"

#include "app/services/LogLevelShown.h"
#include "platform/settings/Settings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kv::app {
namespace {

// Neither arithmetic nor convertible to a string view, so appendItem has to fall back to its
// stream operator.
struct Opaque {};
std::ostream& operator<<(std::ostream& out, const Opaque&) {
    return out << "<opaque>";
}

TEST(LoggerTest, JoinsTheItemsOfOneCallWithBlanksOnOneLine) {
    ScopedLoggerCapture capture;
    // A call without items still records a line, with empty text.
    Logger::debug();
    Logger::info("Server health check failed");
    // 1.5 stays "1.5" where std::to_string would give "1.500000", and the bool is caught before
    // the arithmetic branch could print it as 1.
    Logger::warn("took", 1.5, "s for", 3, "tries:", true);
    Logger::error(std::string("a"), std::string_view("b"), Opaque{});

    const std::vector<LoggedLine> expected = {
        {LogLevel::debug, ""},
        {LogLevel::info, "Server health check failed"},
        {LogLevel::warning, "took 1.5 s for 3 tries: true"},
        {LogLevel::error, "a b <opaque>"},
    };
    EXPECT_EQ(capture.lines(), expected);
    EXPECT_EQ(capture.texts(LogLevel::info), std::vector<std::string>{"Server health check failed"});
}

TEST(LoggerTest, NestedCapturesReceiveLinesInnermostFirstThenRestore) {
    ScopedLoggerCapture outer;
    {
        ScopedLoggerCapture inner;
        Logger::info("inner");
        EXPECT_TRUE(inner.contains("inner"));
    }
    Logger::info("outer");
    // One line shows both that "inner" did not reach the outer capture and that the inner
    // destructor reinstated it.
    ASSERT_EQ(outer.lines().size(), 1u);
    EXPECT_EQ(outer.lines()[0].text, "outer");
}

TEST(LoggerTest, WithoutADevelopmentDestinationNothingIsWrittenAnywhere) {
    // With the variable set, the lines below could reach a real destination, so the test stops
    // here.
    ASSERT_EQ(std::getenv("KEVOLTA_APP_LOG"), nullptr);
    const auto before = std::filesystem::current_path();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Logger::debug("d", 1);
    Logger::info("i");
    Logger::warn("w");
    Logger::error("e");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST(LoggerTest, DebugAndWarningLinesFollowTheirSwitchesAndWarningAlsoTheOlderName) {
    struct Case {
        const char* name;
        nlohmann::json stored;
        bool debug;
        bool warning;
    };
    const Case cases[] = {
        {"nothing stored", nlohmann::json::object(), false, false},
        {"showDebug alone", {{"showDebug", true}}, true, false},
        {"showWarning", {{"showWarning", true}}, false, true},
        {"the older name", {{"showWarn", true}}, false, true},
        {"showWarning off wins over the older name",
         {{"showWarning", false}, {"showWarn", true}},
         false,
         false},
        {"a switch stored as text is off", {{"showWarning", "true"}, {"showDebug", 1}}, false, false},
    };
    for (const auto& c : cases) {
        // A fresh directory for each row keeps one row's stored switches out of the next.
        test::TempDir dir;
        platform::Settings settings(dir / "settings.json");
        for (const auto& [key, value] : c.stored.items())
            settings.set(key, value);
        EXPECT_EQ(logLevelShown(LogLevel::debug, settings), c.debug) << c.name;
        EXPECT_EQ(logLevelShown(LogLevel::warning, settings), c.warning) << c.name;
        EXPECT_TRUE(logLevelShown(LogLevel::info, settings)) << c.name;
        EXPECT_TRUE(logLevelShown(LogLevel::error, settings)) << c.name;
    }
}

} // namespace
} // namespace kv::app
