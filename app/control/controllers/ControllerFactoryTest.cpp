#include "app/control/controllers/ControllerFactory.h"

#include "app/control/controllers/fake/FakeControlledTab.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

// A run started before the agents' desktop is open gets controllers whose input fails instead of a
// program that ends on the missing desktop.
TEST(ControllerFactoryTest, WithoutTheAgentsDesktopInputFailsAndNothingEnds) {
    auto controllers =
        makeTabControllers(std::make_shared<FakeControlledTab>(), nullptr, ControlMode::background, {});
    ASSERT_TRUE(controllers.general && controllers.ax && controllers.js && controllers.os);
    const auto typed = controllers.os->type(agent::Value(std::string("hello")));
    ASSERT_TRUE(typed);
    EXPECT_NE(typed->result(), agent::OutcomeType::success);
}

// The accessibility controller gets the conversation's hooks and the page's selectors, and the
// pointer controller presses through that same controller when it falls back.
TEST(ControllerFactoryTest, TheAccessibilityControllerIsWiredToItsConversationAndPage) {
    std::vector<std::string> counted;
    ConversationHooks hooks;
    hooks.askLanguageModel = [](const std::string& prompt) -> std::expected<std::string, std::string> {
        return "asked " + prompt;
    };
    hooks.noteBackgroundDifference = [&](const std::string& kind) { counted.push_back(kind); };
    auto controllers = makeTabControllers(std::make_shared<FakeControlledTab>(), nullptr,
                                          ControlMode::background, std::move(hooks));
    ASSERT_TRUE(controllers.ax->askLanguageModel && controllers.ax->noteBackgroundDifference &&
                controllers.ax->selectorsForElement);
    EXPECT_EQ(controllers.ax->askLanguageModel("steps"), "asked steps");
    controllers.ax->noteBackgroundDifference("popup button");
    EXPECT_EQ(counted, std::vector<std::string>{"popup button"});
    EXPECT_EQ(controllers.os->accessibility, controllers.ax);
}

} // namespace
} // namespace kv::app
