// The planning agent's overhead per step without planner and model latency, on a loopback page of
// about 1,000 accessible elements in our browser window:
//
//   scripts/with-desktop build/bench/orvane/bench_orvane [--steps N]
//
// One run of the agent whose planner answers at once with a step that does nothing ("sleep(0)"), and
// whose explanation, verifier and reports answer at once. Each step still waits for the page, takes
// the window image (JPEG, 512 x 384), walks the accessibility tree into HTML with numbered elements,
// takes the set-of-marks screenshot, starts the full-page JPEG (0.3) state, runs the code in a fresh
// script runner and writes the history. A step is the time from one planner request to the next; the
// pauses the sensors take on the agent's clock are counted apart ("work" leaves them out). Baseline in
// the same run: a pyatspi walk of the same page and ImageMagick's `import` of the screen.

#include "agent/Services/LinuxEnvironment.h"
#include "app/agents/orvane/BrowserOrvaneServices.h"
#include "app/agents/orvane/Orvane.h"
#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/PageTreeText.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace kv;
using namespace kv::app;
using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

// The system clock, keeping the sum of the pauses taken on it.
class PauseRecordingClock final : public platform::Clock {
public:
    TimePoint now() const override { return platform::systemClock().now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return platform::systemClock().wallNow();
    }
    // Adds the requested length before sleeping, so a pause that the token cuts short still counts
    // in full. The lock is released before the sleep; otherwise total() would block until the
    // pause ended.
    bool sleepFor(Duration d, const platform::CancellationToken& token) override {
        {
            std::lock_guard lock(mutex_);
            total_ += d;
        }
        return platform::systemClock().sleepFor(d, token);
    }
    // A running sum since the clock was made. Callers subtract two readings to get the pauses
    // between them.
    Duration total() const {
        std::lock_guard lock(mutex_);
        return total_;
    }

private:
    mutable std::mutex mutex_;
    Duration total_{};
};

// Counts four elements to a row, so 1000 gives rows 0 to 249, each a paragraph with text, a link
// and a button. main waits for the text "Row 0" to show up in the accessibility tree, so the
// wording matters.
std::string pageOf(int elements) {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Rows</title></head><body>";
    for (int row = 0; row < elements / 4; ++row)
        html += "<p>Row " + std::to_string(row) + " <a href=\"/pages/r" + std::to_string(row) + "\">link " +
                std::to_string(row) + "</a> <button>Go " + std::to_string(row) + "</button></p>";
    return html + "</body></html>";
}

// Nearest-rank percentile, 0 for no values. It sorts its own copy, so the caller's order stays.
// For 19 values and p = 0.95 the index is 0.95 * 18 + 0.5 = 17.6, cut to 17, the second largest.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Seconds a command took, and its output.
double timed(const std::string& command, std::string& output) {
    const auto started = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[512];
    // Reads to the end of the output before pclose, since a command that fills the pipe would
    // otherwise wait for a reader. Only standard output arrives here; a command that wants its
    // errors read adds 2>&1.
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    // A command that exits with an error or is killed gives a non-zero status and so -1, which
    // callers must test for before using the time.
    const int status = ::pclose(pipe);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return status == 0 ? seconds : -1;
}

// Runs fn on another thread while the calling thread goes on serving the window. Work that waits
// for the page has to go through here: called directly on the main thread, it would hold up the
// very loop that must answer it. get() hands back fn's result or rethrows its exception.
template <class F> auto servedWhile(F&& fn) {
    auto result = std::async(std::launch::async, std::forward<F>(fn));
    desktop::serveUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 600s);
    return result.get();
}

} // namespace

int main(int argc, char** argv) {
    int steps = Orvane::maxSteps;
    // Stops one short of the end, so a final --steps without a number is ignored. At least 2 is
    // needed because a step lies between two planner requests; text that is not a number reads as
    // 0 and becomes 2.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--steps")
            steps = std::clamp(std::atoi(argv[i + 1]), 2, Orvane::maxSteps);
    ScopedLoggerCapture quiet; // the agent's log lines stay out of the figures' way
    // Line buffering also when the output goes to a file or pipe, so each figure is written out as
    // its line ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    desktop::startBrowserDesktop();
    test::TempDir pages;
    // The temporary stream closes at the end of this statement, so the page is complete on disk
    // before the server starts.
    std::ofstream(pages.path() / "rows-1000.html") << pageOf(1000);
    test::StubServer::Options options;
    options.staticDir = pages.path();
    test::StubServer stub(options);

    auto linux = std::async(std::launch::async, [] { return agent::makeLinuxEnvironment(); }).get();
    if (!linux.environment || !linux.environment->accessibility) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 1;
    }
    auto window =
        std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>(), 1280, 800);
    // Looks in this process's own accessibility tree, because the browser window lives here. The
    // pyatspi baseline gets the same process id.
    window->environment->webContentLocator =
        std::make_shared<WebContentLocator>(linux.environment->accessibility, ::getpid());
    window->environment->agentEnvironment = linux.environment;
    window->environment->pageTreeText = writePageTreeText;
    auto tab = window->browser->createTab({});
    desktop::loadAndWait(*tab, stub.url("/pages/rows-1000.html"));
    // The page being loaded does not mean its accessibility tree is filled, so this polls for the
    // first row: up to 150 tries, 200 ms apart, about 30 s of waiting.
    for (int attempt = 0; attempt < 150; ++attempt) {
        const bool ready = servedWhile(
            [&] { return tab->pageAccess().findWebAreaElement().find("Row 0") != std::string::npos; });
        if (ready)
            break;
        // Even the pause is served; sleeping on the main thread would stop the page from building
        // the tree being waited for.
        servedWhile([] {
            std::this_thread::sleep_for(200ms);
            return 0;
        });
    }
    tab->setAgentIsRunning(true);

    // The conversation is made of test doubles, while the browser tab above is a real one.
    ConversationServices conversationServices;
    conversationServices.scheduler = std::make_shared<testing::ManualScheduler>();
    auto conversationTab = testing::FakeTab::make(conversationServices);
    auto conversation = conversationTab->actionManager();
    conversation->setCurrentSessionId("bench");

    // The agent's services and the planner stub below share this one clock, which is how the
    // pauses within a step can be told apart.
    auto clock = std::make_shared<PauseRecordingClock>();
    BrowserOrvaneParts browser;
    browser.tab = tab;
    browser.actionManager = conversation;
    browser.environment = linux.environment;
    browser.clock = clock;
    browser.userId = [] { return std::string(); };
    // Answers false rather than no value for other keys, so the run does not depend on stored
    // settings.
    browser.userDefaultsBool = [](std::string_view key) -> std::optional<bool> {
        if (key == "adminVisionEnabled")
            return true;
        return false;
    };
    browser.htmlSelectionType = [] { return std::optional(HTMLSelectionType::all); };
    OrvaneServices services = browserOrvaneServices(browser);

    // Each observation part's time, summed over the run.
    std::mutex partsMutex;
    std::map<std::string, std::pair<double, int>> partTimes;
    // Wraps a service in a function with the same arguments that adds its wall time and call count
    // under name. Pauses inside the part are included. The part must return a value.
    auto timedPart = [&](const char* name, auto fn) {
        // name and fn are captured by value because they are gone once timedPart returns; the map
        // and mutex are captured by reference and must outlive the wrappers.
        return [&, name, fn](auto&&... args) {
            const auto started = std::chrono::steady_clock::now();
            auto result = fn(std::forward<decltype(args)>(args)...);
            const double ms = Milliseconds(std::chrono::steady_clock::now() - started).count();
            // Locked only after the part has finished, so parts running at the same time do not
            // wait for each other and distort their times.
            std::lock_guard lock(partsMutex);
            partTimes[name].first += ms;
            ++partTimes[name].second;
            std::fprintf(stderr, "part %s: %.1f ms\n", name, ms);
            return result;
        };
    };
    // Each line replaces a service by its timed wrapper. This has to happen before services is
    // copied into parts below.
    services.windowImage = timedPart("window image", services.windowImage);
    services.observeTree = timedPart("accessibility HTML", services.observeTree);
    services.marks = timedPart("set-of-marks", services.marks);
    services.controllerTabText = timedPart("tree text and address", services.controllerTabText);
    services.fullPageJPEG = timedPart("full-page JPEG 0.3", services.fullPageJPEG);
    services.runCode = timedPart("script runner", services.runCode);

    // Taken at each planner request. paused is the clock's total so far, not the pauses of one
    // step; the sizes are those of the request.
    struct Mark {
        std::chrono::steady_clock::time_point at;
        platform::Clock::Duration paused;
        std::size_t pageContentBytes;
        std::size_t historyBytes;
        std::size_t images;
    };
    std::mutex mutex;
    std::vector<Mark> marks;
    // Stands in for the planner and marks the time of each request. The request numbered steps
    // gets stop() and earlier ones sleep(0), so --steps 2 asks twice and measures one step.
    services.callPlanner = [&](const System2PlannerRequest& request) -> ServerResult<PlanningOutput> {
        std::lock_guard lock(mutex);
        marks.push_back({std::chrono::steady_clock::now(), clock->total(), request.currentPageContent.size(),
                         request.actionHistory.size(), request.images.size()});
        const bool last = int(marks.size()) >= steps;
        return PlanningOutput{"bench", last ? "```javascript\nstop()\n```" : "```javascript\nsleep(0)\n```",
                              std::nullopt, std::nullopt};
    };
    services.explainPlan = [](const std::string&) -> ServerResult<std::string> {
        return std::string("plan");
    };
    // Answers at once with an error instead of a verdict, so no model is called.
    services.verify = [](const std::string&, const std::string&,
                         const platform::CancellationToken&) -> ServerResult<VerificationResult> {
        return std::unexpected(LLMError::noResponse());
    };
    services.progress = [](const std::string&) {};
    // These four are emptied, which drops whatever browserOrvaneServices put there.
    services.askFollowUpQuestions = {};
    services.postCloudFunction = {};
    services.postSystem2Event = {};
    services.createAnnotationDoc = {};

    OrvaneParts parts;
    parts.actionManager = conversation;
    parts.services = services;
    auto orvane = std::make_unique<Orvane>(std::move(parts));
    const auto runStarted = std::chrono::steady_clock::now();
    // The agent runs off the main thread, which keeps serving the page. Waiting for the tasks
    // happens inside the same call, so work still under way can reach the window; the whole-run
    // time includes that wait.
    servedWhile([&] {
        orvane->run("bench", {}, sessionRunArguments());
        std::fprintf(stderr, "run ended\n");
        orvane->waitForTasks(60s);
        std::fprintf(stderr, "tasks ended\n");
        return 0;
    });
    const double runSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted).count();

    // Neighbouring marks give one step, so n requests give n - 1 steps and the time before the
    // first request is in none. Marks at 0, 800 and 1500 ms with pause totals 0, 300 and 500 give
    // steps of 800 and 700, pauses of 300 and 200, and work of 500 and 500.
    std::vector<double> stepMs, workMs, pauseMs;
    for (std::size_t i = 1; i < marks.size(); ++i) {
        const double step = Milliseconds(marks[i].at - marks[i - 1].at).count();
        const double paused = Milliseconds(marks[i].paused - marks[i - 1].paused).count();
        stepMs.push_back(step);
        pauseMs.push_back(paused);
        workMs.push_back(step - paused);
    }
    std::printf("orvane step on a 1,000-element page (%zu steps; planner and models answer at once)\n",
                stepMs.size());
    std::printf("  step:   p50 %.1f ms  p95 %.1f ms\n", percentile(stepMs, 0.5), percentile(stepMs, 0.95));
    std::printf("  work:   p50 %.1f ms  p95 %.1f ms  (the step without the sensors' pauses)\n",
                percentile(workMs, 0.5), percentile(workMs, 0.95));
    std::printf("  pauses: p50 %.1f ms\n", percentile(pauseMs, 0.5));
    // A run that ended before asking the planner leaves no marks, and back() needs at least one.
    if (!marks.empty())
        std::printf("  page content %zu bytes, marked images %zu, history %zu bytes at the last step\n",
                    marks.back().pageContentBytes, marks.back().images, marks.back().historyBytes);
    std::printf("  whole run %.2f s\n", runSeconds);
    for (const auto& [name, total] : partTimes)
        std::printf("  %s: mean %.1f ms over %d calls\n", name.c_str(),
                    total.first / std::max(1, total.second), total.second);

    std::fprintf(stderr, "baseline starts\n");
    std::vector<double> walks, grabs;
    std::string walkOutput;
    for (int i = 0; i < 3; ++i) {
        std::string output;
        // The walk queries the page in this process, so the window must be served meanwhile. After
        // 120 s the command is killed, which timed reports as -1.
        const double seconds = servedWhile([&] {
            return timed("timeout -s KILL 120 /usr/bin/python3 " + std::string(KV_PYATSPI_WALK) + " " +
                             std::to_string(::getpid()) + " 2>&1",
                         output);
        });
        std::fprintf(stderr, "pyatspi walk %d: %.1f s\n", i, seconds);
        static const std::regex line(R"((\d+) elements in ([\d.]+) s)");
        std::smatch match;
        // Takes the time the script reports, not that of the whole command: "1000 elements in 2.5
        // s" is stored as 2500 ms. A failed walk adds nothing, so the median covers the successful
        // ones.
        if (seconds >= 0 && std::regex_search(output, match, line)) {
            walks.push_back(std::stod(match[2]) * 1000);
            walkOutput = match[0];
        }
        std::string ignored;
        // The picture is encoded as JPEG and thrown away. Unlike the walk, this time covers the
        // whole command, its start included.
        const double grab = servedWhile([&] {
            return timed("timeout -s KILL 30 import -window root -quality 30 jpeg:- >/dev/null", ignored);
        });
        std::fprintf(stderr, "import %d: %.1f s\n", i, grab);
        if (grab >= 0)
            grabs.push_back(grab * 1000);
    }
    std::printf("baseline, same run\n");
    std::printf("  pyatspi walk: p50 %.1f ms (%s)\n", percentile(walks, 0.5), walkOutput.c_str());
    std::printf("  ImageMagick import of the screen: p50 %.1f ms\n", percentile(grabs, 0.5));
    // The sum of the two medians, not the median of paired runs.
    std::printf("  walk + import: p50 %.1f ms\n", percentile(walks, 0.5) + percentile(grabs, 0.5));

    // Taken down from user to used: the agent first, then the services and parts that hold the
    // tab, then the tab, and the window last.
    orvane.reset();
    services = {};
    browser = BrowserOrvaneParts{};
    tab.reset();
    window.reset();
    return 0;
}
