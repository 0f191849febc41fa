// The main window of the GTK 3 fixture, which also shows a small always-on-top overlay window that
// is transient for its main window (and is listed above it): the main window is the fixture's own,
// and a modal alert while it is up. A click on a button of the main window then goes straight to it,
// without any wheel input to bring the button into a window it is already in.

#include "ForegroundDesktop.h"

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/Perception.h"
#include "agent/Services/testing/FrontFixture.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
namespace texts = kv::fixture::texts;

std::shared_ptr<OutcomeV2> mainWindowOutcomeOf(const std::optional<Value>& value) {
    const OutcomePtr* outcome = value ? value->get<OutcomePtr>() : nullptr;
    return outcome ? *outcome : nullptr;
}

std::string shownTitle(const std::optional<UIElement>& window) {
    return window ? window->title().value_or("<untitled>") : "<none>";
}

class MainWindowDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
        kv::test::desktopAgent().isCancelling = false;
        set = ForegroundPrimitiveActions::create(
            ForegroundPrimitiveActions::PerceptionMode::fast, nullptr, AgentType::Orvane,
            {.environment = testing::linuxEnvironmentForTest().environment});
        fixture = testing::startFixtureInFront(window);
        ASSERT_TRUE(fixture);
    }

    std::shared_ptr<OutcomeV2> click(const char* target) {
        auto action = set->getPrimitiveAction("Click");
        EXPECT_TRUE(action);
        return action ? mainWindowOutcomeOf((*action)({{"", Value(target)}})) : nullptr;
    }

    std::optional<UIElement> mainWindow() {
        auto app = Application::fromPid(testing::linuxTestEnvironment(), fixture->pid());
        if (!app)
            return std::nullopt;
        auto main = app->elementAttribute(Attribute::mainWindow);
        return main ? *main : std::nullopt;
    }

    std::shared_ptr<ForegroundPrimitiveActions> set;
    std::unique_ptr<kv::test::FixtureProcess> fixture;
    unsigned long window = 0;
};

TEST_F(MainWindowDesktopTest, TheFixtureWindowNotItsOverlay) {
    KV_REQUIRE_DESKTOP();
    // The overlay is up, so there is a wrong answer to give.
    auto app = Application::fromPid(testing::linuxTestEnvironment(), fixture->pid());
    ASSERT_TRUE(app);
    std::vector<std::string> titles;
    EXPECT_TRUE(kv::test::eventually([&] {
        titles.clear();
        for (const auto& w : app->children())
            titles.push_back(w.title().value_or(""));
        return std::find(titles.begin(), titles.end(), texts::overlayTitle) != titles.end();
    })) << ::testing::PrintToString(titles);

    auto clicked = click(texts::pressMe);
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->result(), OutcomeType::success) << ::testing::PrintToString(clicked->messages());
    EXPECT_TRUE(fixture->waitForEvent(
        {{"event", "label"}, {"widget", texts::statusWidget}, {"text", "Pressed 1 times"}}));
    EXPECT_THAT(fixture->eventsMatching({{"event", "scroll"}}), ::testing::IsEmpty())
        << "the click turned the wheel";

    auto main = mainWindow();
    EXPECT_EQ(shownTitle(main), texts::windowTitle);
    // The grounding layer's window for "is the target inside the focused window" is the same one.
    auto frame = main ? main->frame() : std::nullopt;
    EXPECT_TRUE(frame);
    EXPECT_EQ(mainWindowFrame(testing::linuxTestEnvironment()), frame);
}

TEST_F(MainWindowDesktopTest, AnAlertWhileItIsUp) {
    KV_REQUIRE_DESKTOP();
    auto shown = click(texts::showAlert);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->result(), OutcomeType::success) << ::testing::PrintToString(shown->messages());
    ASSERT_TRUE(fixture->waitForEvent({{"event", "dialog"}, {"widget", texts::alertWidget}}));
    std::optional<UIElement> main;
    EXPECT_TRUE(kv::test::eventually([&] { return shownTitle(main = mainWindow()) == texts::alertWidget; }))
        << shownTitle(main);

    auto answered = click(texts::okButton);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->result(), OutcomeType::success) << ::testing::PrintToString(answered->messages());
    EXPECT_TRUE(fixture->waitForEvent({{"event", "response"}, {"widget", texts::alertWidget}}));
    EXPECT_TRUE(kv::test::eventually([&] { return shownTitle(main = mainWindow()) == texts::windowTitle; }))
        << shownTitle(main);
    EXPECT_THAT(fixture->eventsMatching({{"event", "scroll"}}), ::testing::IsEmpty())
        << "a click turned the wheel";
}

} // namespace
} // namespace kv::agent
