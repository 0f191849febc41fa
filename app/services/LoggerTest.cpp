#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kv::app {
namespace {

struct Opaque {};
std::ostream& operator<<(std::ostream& out, const Opaque&) {
    return out << "<opaque>";
}

TEST(LoggerTest, JoinsTheItemsOfOneCallWithBlanksOnOneLine) {
    ScopedLoggerCapture capture;
    Logger::debug();
    Logger::info("Server health check failed");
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
    ASSERT_EQ(outer.lines().size(), 1u);
    EXPECT_EQ(outer.lines()[0].text, "outer");
}

TEST(LoggerTest, WithoutADevelopmentDestinationNothingIsWrittenAnywhere) {
    ASSERT_EQ(std::getenv("KEVOLTA_APP_LOG"), nullptr);
    const auto before = std::filesystem::current_path();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Logger::debug("d", 1);
    Logger::info("i");
    Logger::warn("w");
    Logger::error("e");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::filesystem::current_path(), before);
}

} // namespace
} // namespace kv::app
