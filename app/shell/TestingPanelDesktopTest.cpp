// The developer testing panel as an internal user meets it: Develop ▸ "Enable test mode" opens the
// panel beside the page with the tool bar's "Internal" button, and a program typed into the panel's
// editor runs on the page with "Run JS": it clicks a link and the page moves on. Screenshots of the
// panel go to the artefacts folder.

#include "app/shell/testing/ProgramMachine.h"
#include "platform/input/Keysym.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

class TestingPanelDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(TestingPanelDesktopTest, TestModeShowsThePanelAndRunJSClicksALinkOnThePage) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    machine.configuration.emplace_back("app.auth.internalUserEmails", "ada@example.org");
    auto app = machine.start();
    ASSERT_TRUE(app->process().waitForEvent({{"event", "menus"}, {"internal", true}}, 30s))
        << "the restored user is internal";
    const std::string index = machine.stub.url("/pages/index.html");
    openAddress(*app, index);

    auto develop = app->find("AXMenuBarItem", "Develop", 20s);
    ASSERT_TRUE(develop) << app->describeTree();
    ASSERT_TRUE(app->click(*develop));
    auto enable = shown(*app, "AXMenuItem", "Enable test mode", 10s);
    ASSERT_TRUE(enable) << app->describeTree();
    ASSERT_TRUE(app->click(*enable));

    ASSERT_TRUE(shown(*app, "AXButton", "Run JS", 15s)) << "the testing panel: " << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXButton", "Internal", 5s))
        << "the tool bar in test mode: " << app->describeTree();
    auto editor = shown(*app, "AXTextArea", "Script editor", 5s);
    ASSERT_TRUE(editor) << app->describeTree();
    app->screenshot("testing-panel");

    // Typographic quotes, as an editor may make them, run as plain ones.
    ASSERT_TRUE(app->setText(*editor, "click(\u201cSign In\u201d);"));
    auto run = shown(*app, "AXButton", "Run JS", 5s);
    ASSERT_TRUE(run && app->click(*run));
    EXPECT_TRUE(app->process().waitForEvent(
        {{"event", "loaded"}, {"uri", machine.stub.url("/pages/login.html")}}, 30s))
        << "the program's click opens the link: " << app->describeTree();
    app->screenshot("testing-panel-after-run");
}

} // namespace
} // namespace kv::test
