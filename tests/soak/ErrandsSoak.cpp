// The soak: many errands back to back in one run of the real program (KV_SOAK_TASKS, default 40; the
// errands named in KV_SOAK_ERRANDS, default all), each in a tab of its own opened with the tab list's
// "New Tab" button and closed with its close button after the errand, each errand in turn by the fast
// agent's program and by the step agent. The program must stay up to the end; scripts/soak runs this
// in the ASan+UBSan tree and reads the sanitizers' logs. Each errand's outcome, time and model
// requests go to the artefacts' soak.tsv.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ErrandSite.h"
#include "app/shell/testing/UsersModelMachine.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

int soakTasks() {
    const char* value = std::getenv("KV_SOAK_TASKS");
    return value ? std::max(1, std::atoi(value)) : 40;
}

// The errands of the run, by name (KV_SOAK_ERRANDS, comma-separated; default every errand of the site).
std::vector<ErrandTask> soakErrands() {
    const char* names = std::getenv("KV_SOAK_ERRANDS");
    std::vector<ErrandTask> chosen;
    for (const ErrandTask& errand : errandTasks())
        if (!names || ("," + std::string(names) + ",").find("," + errand.name + ",") != std::string::npos)
            chosen.push_back(errand);
    return chosen;
}

nlohmann::json modelScenario(AgentPath path) {
    return modelServerOptions(path, "soak-model-requests.jsonl").scenario;
}

// Opens a tab with the "New Tab" button, and the errand's page in it.
void openInNewTab(AppDriver& app, const ErrandSite& site, const ErrandTask& errand) {
    auto newTab = shown(app, "AXButton", "New Tab");
    ASSERT_TRUE(newTab) << app.describeTree();
    const auto tabs = app.findAll("AXButton", "Close tab").size();
    ASSERT_TRUE(app.click(*newTab));
    const bool opened = eventually([&] { return app.findAll("AXButton", "Close tab").size() > tabs; }, 20s);
    if (!opened)
        app.screenshot("no-new-tab");
    ASSERT_TRUE(opened) << "no new tab; the program "
                        << (app.process().running()
                                ? std::string("runs")
                                : "ended with status " +
                                      std::to_string(app.process().exitStatus().value_or(-1)))
                        << "; its accessibility tree: " << app.describeTree();
    ASSERT_NO_FATAL_FAILURE(openAddress(app, site.url(errand.page)));
    ASSERT_TRUE(shown(app, "AXStaticText", errand.title, 20s)) << app.describeTree();
}

// Closes the newest tab with its close button, leaving the first.
void closeNewestTab(AppDriver& app) {
    const auto closers = app.findAll("AXButton", "Close tab", Presence::onScreen);
    if (closers.size() < 2)
        return;
    ASSERT_TRUE(app.click(closers.back()));
    ASSERT_TRUE(eventually([&] { return app.findAll("AXButton", "Close tab").size() < closers.size(); }, 20s))
        << "the tab stayed: " << app.describeTree();
}

TEST(ErrandsSoak, ManyErrandsInOneRunWithTabsOpenedAndClosed) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(setAccessibilitySwitch(true));
    ErrandSite site;
    StubServer model(modelServerOptions(AgentPath::fastAgent, "soak-model-requests.jsonl"));
    UsersModelMachine machine(model);
    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));
    std::ofstream table(artefactDir() / "soak.tsv");
    const auto errands = soakErrands();
    ASSERT_FALSE(errands.empty()) << "no errand of the site is named in KV_SOAK_ERRANDS";
    int ended = 0;
    for (int i = 0; i < soakTasks(); ++i) {
        const ErrandTask& errand = errands[std::size_t(i) % errands.size()];
        const AgentPath path =
            (std::size_t(i) / errands.size()) % 2 ? AgentPath::stepAgent : AgentPath::fastAgent;
        SCOPED_TRACE("errand " + std::to_string(i) + ": " + errand.name + " by the " +
                     std::string(pathName(path)));
        model.setScenario(modelScenario(path));
        model.reset();
        ASSERT_NO_FATAL_FAILURE(openInNewTab(*app, site, errand));
        const auto sent = std::chrono::steady_clock::now();
        // Each task reads differently, so that the agents do it rather than a replay of the last one.
        const std::string task = errand.task + " (errand " + std::to_string(i) + ")";
        ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));
        const auto result = sessionResult(*app, task, 240s);
        ended += result.has_value();
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        table << i << '\t' << errand.name << '\t' << pathName(path) << '\t' << (result ? *result : "(no end)")
              << '\t' << int(seconds + 0.5) << '\t' << modelRequests(model) << std::endl;
        ASSERT_TRUE(app->process().running())
            << "the program ended; its status " << app->process().exitStatus().value_or(-1);
        ASSERT_NO_FATAL_FAILURE(closeNewestTab(*app));
    }
    EXPECT_TRUE(app->process().running());
    EXPECT_EQ(ended, soakTasks()) << "runs that did not end in 4 minutes: see soak.tsv";
}

} // namespace
} // namespace kv::test
