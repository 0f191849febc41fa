#include "app/control/controllers/ControllerFactory.h"

#include "app/control/controllers/fake/FakeControlledTab.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

// A run started before the agents' desktop is open gets controllers whose input fails instead of a
// program that ends on the missing desktop.
TEST(ControllerFactoryTest, WithoutTheAgentsDesktopInputFailsAndNothingEnds) {
    auto controllers =
        makeTabControllers(std::make_shared<FakeControlledTab>(), nullptr, ControlMode::background);
    ASSERT_TRUE(controllers.general && controllers.ax && controllers.js && controllers.os);
    const auto typed = controllers.os->type(agent::Value(std::string("hello")));
    ASSERT_TRUE(typed);
    EXPECT_NE(typed->result(), agent::OutcomeType::success);
}

} // namespace
} // namespace kv::app
