#include "app/agents/session/System2Makers.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

// A session given any option but `none` finds a maker for the slower agent the option names.
TEST(System2Makers, EveryOptionsSlowerAgentHasAMaker) {
    const auto makers = browserSystem2Makers({});
    for (const auto& [option, name] : RawValues<System2AgentOption>::rows) {
        const auto construction = system2ConstructionOf(option, ControlMode::foreground, 200);
        if (!construction)
            continue;
        const auto maker = makers.find(construction->kind);
        EXPECT_TRUE(maker != makers.end() && maker->second) << name;
    }
}

} // namespace
} // namespace kv::app
