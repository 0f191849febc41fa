// The vision-only agent as an internal user starts it in the real program: with the admin switch on,
// a task typed on a page runs the vision agent, which reads the tab's state (its snapshot and tree,
// address and title) before anything else of its run; with the two-level planner switched on the
// run ends there. The program's log says which page the run started on.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

std::string logText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VisionAgentDesktopTest, TheRunStartsOnTheTabsStateAsRead) {
    KV_REQUIRE_DESKTOP();
    Machine machine(nlohmann::json{{"onboardingFinished", true},
                                   {"showFullChat", false},
                                   {"showDebug", true},
                                   {"adminVisionOnlyAgent", true},
                                   {"use2LevelPlanner", true}});
    machine.configuration.emplace_back("app.auth.internalUserEmails", "ada@example.org");
    const auto log = machine.dir / "app.log";
    machine.environment.emplace_back("KEVOLTA_APP_LOG", log.string());
    auto app = machine.start();
    ASSERT_TRUE(app->process().waitForEvent({{"event", "menus"}, {"internal", true}}, 30s))
        << "the restored user is internal";
    ASSERT_NO_FATAL_FAILURE(openGoPage(machine, *app));

    ASSERT_NO_FATAL_FAILURE(sendTask(*app, "Click Go"));
    const std::string started = "vision agent starts on " + machine.stub.url("/pages/go.html") + " (Go)";
    EXPECT_TRUE(eventually([&] { return logText(log).find(started) != std::string::npos; }, 30s))
        << "the vision run did not start on the tab's state:\n"
        << logText(log);
    app->screenshot("vision-agent-started");
}

} // namespace
} // namespace kv::test
