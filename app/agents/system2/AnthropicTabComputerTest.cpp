// The front-application check of the program's wiring.

#include "app/agents/system2/AnthropicTabComputer.h"

#include "platform/workspace/fake/FakeWorkspace.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kv::app {
namespace {

TEST(AnthropicTabComputer, BrowserIsFrontWhenOursOrUnknown) {
    struct Case {
        const char* name;
        std::vector<platform::RunningApp> apps;
        bool expected;
    };
    const int self = getpid();
    const Case cases[] = {
        {"no front application", {}, true},
        {"ours in front", {{self, "Browser", "browser", true}}, true},
        {"front without a process", {{0, "?", "", true}}, true},
        {"another in front",
         {{self, "Browser", "browser", false}, {self + 1, "Terminal", "term", true}},
         false},
    };
    for (const auto& c : cases) {
        platform::FakeWorkspace workspace;
        workspace.setApps(c.apps);
        EXPECT_EQ(browserIsFrontApplication(workspace), c.expected) << c.name;
    }
}

} // namespace
} // namespace kv::app
