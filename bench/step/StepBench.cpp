// The time of one Click step of the foreground primitives, without a language model, on a loopback
// page in the one-view browser window of this process, on the GTK 3 fixture, and on the same page in
// the browser program's own window (signed in, the page's tab in front), the last two in turns. Run
// inside a private desktop:
//
//   scripts/with-desktop build/bench/step/bench_step [--steps N] [--out FILE] [--trace]
//
// Each step is ForegroundPrimitiveActions::click on a named control ("Write a note", the text field
// of tests/fixtures/pages/text-field.html; "Press Me", the fixture's button), run on a worker thread
// while this thread serves the page's main loop. The pauses the step takes on the environment's clock
// (the pointer's motion, the pause after the press) are summed apart: "work" is the step's time
// without them. Prints p50 and p95 of the step, its work and its pauses, and every pause length seen;
// then the time of GetContent in its JSON form on the same page. The last lines give each Click's
// median [min..max].
// With --trace, every log line of the steps goes to standard error with the milliseconds since the
// program started, to see where a step's time goes; without it the lines are dropped.

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Services/testing/FrontFixture.h"
#include "app/shell/BrowserWindow.h"
#include "llm/Log.h"
#include "platform/core/MainActor.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/integration/SignedInMachine.h"
#include "tests/support/AppDriver.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtkmm.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

using namespace kv;
using namespace kv::agent;
using nlohmann::ordered_json;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

// The system clock, keeping the sum and the lengths of the pauses taken on it.
class PauseRecordingClock final : public platform::Clock {
public:
    TimePoint now() const override { return platform::systemClock().now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return platform::systemClock().wallNow();
    }
    bool sleepFor(Duration d, const platform::CancellationToken& token) override {
        {
            std::lock_guard lock(mutex_);
            total_ += d;
            ++lengths_[std::chrono::duration_cast<std::chrono::milliseconds>(d).count()];
        }
        return platform::systemClock().sleepFor(d, token);
    }
    Duration total() const {
        std::lock_guard lock(mutex_);
        return total_;
    }
    std::map<long long, int> lengths() const {
        std::lock_guard lock(mutex_);
        return lengths_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        total_ = {};
        lengths_.clear();
    }

private:
    mutable std::mutex mutex_;
    Duration total_{};
    std::map<long long, int> lengths_; // milliseconds -> how often
};

// Serves the main loop until the worker's result is ready.
template <class F> auto onWorker(F work) {
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return future.get();
}

void serveFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool loadPage(app::BrowserWindow& window, const std::string& url) {
    bool finished = false;
    auto onChanged = +[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED)
            *static_cast<bool*>(flag) = true;
    };
    const gulong handler =
        g_signal_connect(window.webView(), "load-changed", G_CALLBACK(onChanged), &finished);
    window.load(url);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!finished && std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    g_signal_handler_disconnect(window.webView(), handler);
    return finished;
}

// Activates the application of pid until it is the front one with a focused window.
bool bringToFront(const AgentEnvironment& environment, pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (environment.desktop)
            (void)environment.desktop->activate(pid);
        auto app = workspace(environment)->frontmostApplication();
        if (app && app->pid == pid && Kevolax::getFrontmostAppWindow(environment))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct RunningBrowser {
    std::unique_ptr<test::AppDriver> driver;
    std::string applicationId;
};

std::optional<RunningBrowser> startSignedInBrowser(test::SignedInMachine& machine,
                                                   std::string applicationId) {
    test::AppDriverOptions options;
    options.program = test::binaryDir() / "app" / "kevolta";
    options.environment = machine.programEnvironment();
    options.environment.emplace_back("KV_APPLICATION_ID", applicationId);
    // Past the first-run screens, straight to the browser, with the page beside the chat, not under it.
    std::ofstream(machine.dir / "settings.json")
        << nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}}.dump();
    options.environment.emplace_back("KV_SETTINGS_FILE", (machine.dir / "settings.json").string());
    options.readyTimeout = std::chrono::seconds(60);
    RunningBrowser browser{test::AppDriver::start(std::move(options)), std::move(applicationId)};
    if (!browser.driver->process().waitForEvent({{"event", "menus"}, {"signedIn", true}},
                                                std::chrono::seconds(30)))
        return std::nullopt;
    return browser;
}

// Opens url in a new tab of the running browser through a second launch, as a person's does.
bool openInBrowser(RunningBrowser& browser, const std::string& url) {
    test::ProcessOptions options;
    options.arguments = {url};
    options.log = test::ProcessOptions::LogArgument::omit;
    const auto home = browser.driver->home();
    options.environment = {{"KV_APPLICATION_ID", browser.applicationId},
                           {"HOME", home.string()},
                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                           {"XDG_DATA_HOME", (home / ".local/share").string()},
                           {"GDK_BACKEND", "x11"}};
    test::FixtureProcess launch(test::binaryDir() / "app" / "kevolta", std::move(options));
    for (int i = 0; i < 400 && launch.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return browser.driver->process().waitForEvent({{"event", "loaded"}, {"uri", url}},
                                                  std::chrono::seconds(30)) &&
           browser.driver->findPageText("Note Pad", std::chrono::seconds(20)).has_value();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

struct Step {
    double ms = 0, pausesMs = 0;
    bool success = false;
};

// The times of the clicks on one control, step by step.
struct ClickTimes {
    std::string at;
    std::vector<double> total, work, pauses;
    int succeeded = 0;
    std::map<long long, int> lengths;

    ordered_json json() const {
        const double steps = double(total.size());
        ordered_json pauseLengths = ordered_json::object();
        for (const auto& [length, count] : lengths)
            pauseLengths[std::to_string(length) + " ms"] = double(count) / steps;
        return {{"control", at},
                {"steps", total.size()},
                {"succeeded", succeeded},
                {"stepP50ms", percentile(total, 0.5)},
                {"stepP95ms", percentile(total, 0.95)},
                {"stepMinMs", percentile(total, 0)},
                {"stepMaxMs", percentile(total, 1)},
                {"workP50ms", percentile(work, 0.5)},
                {"workP95ms", percentile(work, 0.95)},
                {"pausesP50ms", percentile(pauses, 0.5)},
                {"pausesPerStep", pauseLengths}};
    }
};

// One click on the control of the front application, added to `times`.
void timeClick(ForegroundPrimitiveActions& controller, PauseRecordingClock& clock, ClickTimes& times) {
    clock.reset();
    const Step step = onWorker([&] {
        const auto start = std::chrono::steady_clock::now();
        auto reply = controller.click(Dictionary{{"at", Value(times.at)}});
        Step s;
        s.ms = Milliseconds(std::chrono::steady_clock::now() - start).count();
        s.pausesMs = Milliseconds(clock.total()).count();
        const OutcomePtr* outcome = reply ? reply->get<OutcomePtr>() : nullptr;
        s.success = outcome && *outcome && (*outcome)->result() == OutcomeType::success;
        return s;
    });
    for (const auto& [length, count] : clock.lengths())
        times.lengths[length] += count;
    times.total.push_back(step.ms);
    times.pauses.push_back(step.pausesMs);
    times.work.push_back(step.ms - step.pausesMs);
    times.succeeded += step.success ? 1 : 0;
    serveFor(std::chrono::milliseconds(200)); // the page or window settles between steps
}

// Times `steps` clicks on the named control of the front application.
ordered_json timeClicks(ForegroundPrimitiveActions& controller, PauseRecordingClock& clock,
                        const std::string& at, int steps) {
    ClickTimes times{at};
    for (int i = 0; i < steps; ++i)
        timeClick(controller, clock, times);
    return times.json();
}

// Times `steps` reads of the front window's content as JSON.
ordered_json timeContent(ForegroundPrimitiveActions& controller, int steps) {
    std::vector<double> total;
    std::size_t length = 0;
    for (int i = 0; i < steps; ++i) {
        const auto [ms, text] = onWorker([&] {
            const auto start = std::chrono::steady_clock::now();
            auto reply = controller.getContent(Dictionary{{"format", Value(std::string("json"))}});
            const double elapsed = Milliseconds(std::chrono::steady_clock::now() - start).count();
            std::string content;
            if (const OutcomePtr* outcome = reply ? reply->get<OutcomePtr>() : nullptr; outcome && *outcome) {
                const Value value = (*outcome)->returnValue();
                if (const std::string* s = value.string())
                    content = *s;
            }
            return std::make_pair(elapsed, content);
        });
        total.push_back(ms);
        length = text.size();
    }
    return {{"steps", steps},
            {"jsonLength", length},
            {"stepP50ms", percentile(total, 0.5)},
            {"stepP95ms", percentile(total, 0.95)}};
}

} // namespace

int main(int argc, char** argv) {
    int steps = 20;
    std::string outPath;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--steps" && i + 1 < argc)
            steps = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--out" && i + 1 < argc)
            outPath = argv[++i];
        else if (arg == "--trace")
            trace = true;
    }
    const auto started = std::chrono::steady_clock::now();
    const llm::ScopedLogSink logged([&](llm::LogChannel, std::string_view line) {
        if (trace)
            std::cerr << Milliseconds(std::chrono::steady_clock::now() - started).count() << " ms  " << line
                      << "\n";
    });
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
    platform::MainActor::adoptCurrentThread();
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    // The accessibility backend refuses the main thread: the environment is made on a worker.
    if (!onWorker([] { return agent::testing::linuxEnvironmentForTest().complete(); })) {
        std::cerr << "bench_step: desktop services incomplete (run inside scripts/with-desktop)\n";
        return 1;
    }
    const auto& made = agent::testing::linuxEnvironmentForTest();
    auto clock = std::make_shared<PauseRecordingClock>();
    made.environment->clock = clock;

    ForegroundHooks hooks;
    hooks.environment = made.environment;
    auto controller = ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::fast,
                                                         nullptr, AgentType::Orvane, hooks);
    ordered_json out;

    test::StubServer::Options options;
    options.staticDir = test::sourceDir() / "tests" / "fixtures" / "pages";
    test::StubServer stub(options);
    auto fixture = test::FixtureProcess::startFixture(test::FixtureApp::gtk3);
    if (!fixture || fixture->waitForWindow(fixture::texts::windowTitle) == 0 ||
        !onWorker([&] { return bringToFront(*made.environment, fixture->pid()); })) {
        std::cerr << "bench_step: the GTK 3 fixture did not come to the front\n";
        return 1;
    }
    out["gtk3Fixture"] = timeClicks(*controller, *clock, fixture::texts::pressMe, steps);
    fixture.reset();
    serveFor(std::chrono::milliseconds(200));

    // The same page in the one-view window of this process and in the browser program itself
    // (signed in, the page in a tab of its own in front), clicked in turns: one-view, browser,
    // one-view, ... so that both see the same load of the machine.
    app::BrowserWindow window;
    window.show();
    if (!loadPage(window, stub.url("/pages/text-field.html"))) {
        std::cerr << "bench_step: the page did not load in the one-view window\n";
        return 1;
    }
    test::SignedInMachine machine(test::sourceDir() / "tests" / "fixtures" / "pages");
    // The driver reads the program's tree, which the accessibility backend refuses on this thread.
    auto browser = onWorker([&] {
        return startSignedInBrowser(machine, "com.kevolta.KevoltaBrowser.b" + std::to_string(getpid()));
    });
    if (!browser ||
        !onWorker([&] { return openInBrowser(*browser, machine.stub.url("/pages/text-field.html")); })) {
        std::cerr << "bench_step: the page did not open in the browser's window\n";
        return 1;
    }
    const pid_t browserPid = browser->driver->process().pid();
    ClickTimes oneView{"Write a note"}, browserWindow{"Write a note"};
    for (int i = 0; i < steps; ++i) {
        for (auto [pid, times] : {std::pair{getpid(), &oneView}, std::pair{browserPid, &browserWindow}}) {
            if (!onWorker([&, pid = pid] { return bringToFront(*made.environment, pid); })) {
                std::cerr << "bench_step: a window did not come to the front\n";
                return 1;
            }
            serveFor(std::chrono::milliseconds(300));
            timeClick(*controller, *clock, *times);
        }
    }
    out["webPage"] = oneView.json();
    out["browserWindow"] = browserWindow.json();
    if (!onWorker([&] { return bringToFront(*made.environment, getpid()); }))
        return 1;
    serveFor(std::chrono::milliseconds(300));
    out["webPageContentJson"] = timeContent(*controller, steps);

    std::cout << out.dump(1) << std::endl;
    for (const char* run : {"webPage", "browserWindow", "gtk3Fixture"}) {
        const auto& r = out[run];
        std::cout << run << ": Click p50 " << r["stepP50ms"].get<double>() << " ms ["
                  << r["stepMinMs"].get<double>() << ".." << r["stepMaxMs"].get<double>() << "], "
                  << r["succeeded"].get<int>() << " of " << r["steps"].get<int>() << " succeeded\n";
    }
    if (!outPath.empty())
        std::ofstream(outPath) << out.dump(1) << "\n";
    return 0;
}
