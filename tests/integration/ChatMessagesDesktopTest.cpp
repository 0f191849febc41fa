// A person at the chat's message views in the view host: copying the agent's code block turns the
// button into "Copied" and back after about 3 s; the monologue card collapses when clicked (its
// chevron turns down). Screenshots of both appearances
// are saved for review.

#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/FixtureProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<AppDriver> startChat(const char* appearance) {
    return AppDriver::start(
        {.program = uiKitHostProgram(),
         .arguments = {"--show", "chat-messages", "--appearance", appearance, "--title", "Chat Messages"},
         .windowTitle = "Chat Messages"});
}

TEST(ChatMessagesDesktopTest, CopyingCodeShowsCopiedThenCopyAgain) {
    KV_REQUIRE_DESKTOP();
    auto app = startChat("light");
    auto copy = app->find("AXButton", "Copy");
    ASSERT_TRUE(copy) << app->describeTree();
    ASSERT_TRUE(app->click(*copy));
    ASSERT_TRUE(app->find("AXButton", "Copied", 2s)) << app->describeTree();
    EXPECT_FALSE(app->screenshot("code-copied").empty());
    // Back to "Copy" once the 3 s are over.
    EXPECT_TRUE(app->find("AXButton", "Copy", 6s)) << app->describeTree();
}

TEST(ChatMessagesDesktopTest, ClickingTheMonologueCardCollapsesIt) {
    KV_REQUIRE_DESKTOP();
    auto app = startChat("light");
    auto chevron = app->find("AXImage", "chevron.compact.up");
    ASSERT_TRUE(chevron) << app->describeTree();
    ASSERT_TRUE(app->click(*chevron));
    EXPECT_TRUE(app->find("AXImage", "chevron.compact.down", 3s)) << app->describeTree();
}

TEST(ChatMessagesDesktopTest, LightAndDarkScreenshots) {
    KV_REQUIRE_DESKTOP();
    for (const char* appearance : {"light", "dark"}) {
        auto app = startChat(appearance);
        auto reply = app->find("AXButton", "Copy");
        ASSERT_TRUE(reply) << app->describeTree();
        ASSERT_TRUE(app->hover(*reply));
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(app->screenshot(std::string("chat-messages-") + appearance).empty());
    }
}

} // namespace
} // namespace kv::test
