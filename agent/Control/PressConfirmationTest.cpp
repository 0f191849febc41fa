#include "agent/Control/PressConfirmation.h"

#include "agent/Core/AgentEnvironment.h"
#include "platform/screen/fake/FakeScreenCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using Answer = PagePressWatch::Answer;
using Sign = PressConfirmation::Sign;

// What the page under the press does: no page of ours there, or a watch that answers (or never does).
struct PageCase {
    std::string name;
    bool pageThere = true;
    std::optional<Answer> answer; // absent: the page never answers
    Sign expected;
};

// The screen never changes and no element is known, so only the page can confirm the press.
TEST(PressConfirmation, OnlyThePageHearingThePressConfirmsIt) {
    const std::vector<PageCase> cases = {
        {"the page heard the press", true, Answer::received, Sign::page},
        // The page's script took the press over and may show its answer later: only that answer tells.
        {"the page's script took the press", true, Answer::takenByScript, Sign::none},
        {"the page's time ran out without it", true, Answer::notReceived, Sign::none},
        {"the page never answers", true, std::nullopt, Sign::none},
        {"no page of ours under the press", false, std::nullopt, Sign::none},
    };
    const platform::Point point{120, 80};
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        AgentEnvironment environment;
        environment.screen =
            std::make_shared<platform::FakeScreenCapture>(400, 300, platform::Rgba{255, 255, 255, 255});
        std::optional<platform::Point> watchedAt;
        environment.watchPagePress = [&](platform::Point at, std::chrono::milliseconds) {
            watchedAt = at;
            if (!c.pageThere)
                return std::shared_ptr<PagePressWatch>();
            auto watch = std::make_shared<PagePressWatch>();
            if (c.answer)
                watch->answer(*c.answer);
            return watch;
        };
        PressConfirmation confirmation(environment, std::nullopt, point);
        EXPECT_FALSE(watchedAt) << "the page is watched only just before the press";
        confirmation.beforePress();
        ASSERT_TRUE(watchedAt);
        EXPECT_EQ(watchedAt->x, point.x);
        EXPECT_EQ(watchedAt->y, point.y);
        EXPECT_EQ(confirmation.wait(60ms, 20ms, platform::CancellationToken()), c.expected);
    }
}

} // namespace
} // namespace kv::agent
