// bench_session_planner: from a message to the first request of the two-level planner, on a real
// tab of 1280 x 800 showing a loopback page of about 1,000 elements, with twelve chat items in the
// conversation:
// - BM_MessageToPlannerRequest: a fresh session with its planner performs the message; the time runs
//   until the planner request is handed to the back-end client (the chat text, the tab's observation
//   with its tree walk and focused element, and the replan dictionary made; p50_ms, goal <= 300 ms).
//   The request then goes to the loopback stub, which refuses it at once, so the run ends there;
//   with_reply_p50_ms adds the request's encoding and its loopback round trip. The parts, each
//   timed on its own: chat_ms, observation_ms (tree walk, address, title, focused element),
//   replan_ms; min_ms and max_ms of the time to the request show the spread.
// - BM_PyatspiWalk: a pyatspi walk of the same page (role, name, extents and children of every
//   element) in a fresh process, its own walk time as p50_ms.
// The benchmarks run on a worker while this thread serves the main loop (our own process answers
// the accessibility bus there).

#include "agent/Core/AgentEnvironment.h"
#include "agent/Services/LinuxEnvironment.h"
#include "app/agents/planner/Planner.h"
#include "app/agents/records/ReplanInfo.h"
#include "app/agents/session/BrowserSessionTab.h"
#include "app/agents/session/SessionAgent.h"
#include "app/agents/system1/System1Agent.h"
#include "app/agents/system1/System1Report.h"
#include "app/browser/PageAccess.h"
#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/PageTreeText.h"
#include "app/conversation/ActionManager.h"
#include "app/services/server/testing/BackendFixture.h"
#include "bench/support/AgentTabBench.h"
#include "platform/core/MainActor.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int pageElements = 1000;
constexpr int chatItems = 12;

struct Rig {
    std::unique_ptr<kv::test::TempDir> pages;
    std::unique_ptr<kv::test::StubServer> stub;
    testing::FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    std::shared_ptr<const agent::AgentEnvironment> environment;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
    std::size_t elements = 0;
};

Rig& rig() {
    static Rig r;
    return r;
}

std::size_t showPage() {
    Rig& r = rig();
    if (r.elements)
        return r.elements;
    platform::MainActor::run([&] { desktop::loadAndWait(*r.tab, r.stub->url("/pages/rows.html")); });
    for (int attempt = 0; attempt < 150; ++attempt) {
        if (r.tab->pageAccess().findWebAreaElement().find("Row 0") != std::string::npos)
            break;
        std::this_thread::sleep_for(200ms);
    }
    auto root = r.tab->webViewElement();
    if (!root)
        return 0;
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole"};
    auto nodes = root->backend().prefetchSubtree(root->node(), spec);
    r.elements = nodes ? nodes->size() : 0;
    return r.elements;
}

// A conversation with the chat a task is typed into after a while: alternating user and agent items.
std::shared_ptr<ActionManager> conversationWithChat() {
    auto conversation = ActionManager::create();
    for (int i = 0; i < chatItems; ++i) {
        auto item = DebugOutputItem::fresh();
        item.message = (i % 2 ? "Here is what I found on row " : "Look at row ") + std::to_string(i);
        item.owner = i % 2 ? DebugOutputItemOwner::agent : DebugOutputItemOwner::user;
        item.type = DebugOutputItemType::regular();
        conversation->appendChatItem(std::move(item));
    }
    return conversation;
}

// The plan runner is never reached: the refused request ends the run.
class NoRunner final : public PlannerRunner {
public:
    PlanRunner::Result run(const std::string&) override { return std::unexpected(std::string("not run")); }
    int step() const override { return 0; }
    int errorLineNumber() const override { return 0; }
    std::vector<std::string> failedAsyncSubtasks() const override { return {}; }
    SubtaskHistory subtaskHistory() const override { return {}; }
    std::vector<platform::Image> subtaskScreenshots() const override { return {}; }
};

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_MessageToPlannerRequest(benchmark::State& state) {
    const std::size_t elements = showPage();
    Rig& r = rig();
    const auto system1 = System1Services::of(*r.server);
    auto view = browserSystem1Tab(r.tab);
    std::vector<double> toRequest, toReply, chat, observation, replan;
    for (auto _ : state) {
        auto conversation = conversationWithChat();
        std::optional<Clock::time_point> requested;
        Planner::Parts planner;
        planner.actionManager = conversation;
        planner.runner = std::make_shared<NoRunner>();
        planner.tab = view;
        planner.services.callPlanner = [&](const PlannerRequest& request) {
            requested = Clock::now();
            return system1.callPlanner(request);
        };
        planner.services.userDefaultBool = [](std::string_view) { return std::optional<bool>(); };
        planner.services.userDefaultInt = [](std::string_view) { return std::optional<std::int64_t>(); };
        SessionAgent::Parts session;
        session.settings.use2LevelPlanner = true;
        session.manager = conversation;
        session.tab = browserSessionTab({.tab = r.tab, .manager = conversation, .logNetworkStatus = {}});
        session.planner = std::make_shared<Planner>(std::move(planner));

        const auto start = Clock::now();
        auto agent = SessionAgent::create(std::move(session));
        const std::string result = agent->perform("Find the row whose button says Go 200", "");
        toReply.push_back(millisecondsSince(start));
        if (!requested) {
            state.SkipWithError(("no planner request: " + result).c_str());
            return;
        }
        toRequest.push_back(std::chrono::duration<double, std::milli>(*requested - start).count());
        agent->waitForTasks(10s);

        auto partStart = Clock::now();
        benchmark::DoNotOptimize(
            System1Agent::chatText(conversation->debugOutputManager().items(), System1Agent::ChatKinds::all));
        chat.push_back(millisecondsSince(partStart));
        partStart = Clock::now();
        const System1EndState page = view->endState();
        observation.push_back(millisecondsSince(partStart));
        partStart = Clock::now();
        benchmark::DoNotOptimize(replanInfoDictionary(ReplanInfo{}));
        replan.push_back(millisecondsSince(partStart));
        state.counters["focused_element_found"] = page.focusedElement.empty() ? 0 : 1;
    }
    state.counters["elements"] = double(elements);
    state.counters["p50_ms"] = median(toRequest);
    state.counters["min_ms"] = *std::min_element(toRequest.begin(), toRequest.end());
    state.counters["max_ms"] = *std::max_element(toRequest.begin(), toRequest.end());
    state.counters["with_reply_p50_ms"] = median(toReply);
    state.counters["chat_ms"] = median(chat);
    state.counters["observation_ms"] = median(observation);
    state.counters["replan_ms"] = median(replan);
}

// The output of a walk in a fresh process; empty when it could not run.
std::string pyatspiWalk() {
    const std::string pid = std::to_string(::getpid());
    const char* argv[] = {"/usr/bin/python3", KV_PYATSPI_WALK, pid.c_str(), "1", nullptr};
    gchar* output = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                      nullptr, &output, nullptr, &status, nullptr))
        return {};
    std::string text = output ? output : "";
    g_free(output);
    return text;
}

void BM_PyatspiWalk(benchmark::State& state) {
    showPage();
    std::vector<double> times;
    std::size_t count = 0;
    for (auto _ : state) {
        const std::string walk = pyatspiWalk();
        static const std::regex line(R"((\d+) elements in ([\d.]+) s)");
        std::smatch match;
        if (!std::regex_search(walk, match, line)) {
            state.SkipWithError(("pyatspi walk failed: " + walk).c_str());
            return;
        }
        count = std::stoul(match[1]);
        const double seconds = std::stod(match[2]);
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000.0);
    }
    state.counters["elements"] = double(count);
    state.counters["p50_ms"] = median(times);
}

BENCHMARK(BM_MessageToPlannerRequest)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PyatspiWalk)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kv::app

int main(int argc, char** argv) {
    using namespace kv::app;
    benchmark::Initialize(&argc, argv);
    desktop::startBrowserDesktop();
    Rig& r = rig();
    auto served =
        kv::bench::serveRowsPage(pageElements, "<input id=\"search\" aria-label=\"Search rows\" autofocus>");
    r.pages = std::move(served.pages);
    r.stub = std::move(served.stub);
    // The planner's request is refused at once: the run ends right after it.
    r.stub->setScenario({{"routes", {testing::route("POST", "/v2/planner", {{{"status", 400}}})}}});
    r.account.signIn("user-b", "bench@example.test");
    r.server = std::make_unique<KevoltaServer>(r.account.context(testing::stubConfiguration(*r.stub)));

    return kv::bench::runBesideAgentTab(r);
}
