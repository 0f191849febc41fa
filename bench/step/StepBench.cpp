// The time of one Click step of the foreground primitives, without a language model, on loopback
// pages in the one-view browser window of this process (a small page; a page of 1,500 elements, on a
// button in sight and on one far below the fold, scrolled back to the top before each step), on the
// GTK 3 fixture, and on the small page in the browser program's own window (signed in, the page's
// tab in front: pressed again and again into the focused field, and with the field's focus taken away
// before each step, browserWindowFieldFocus; and by the program's own agent, programAgent, see
// below). In the one-view window the agent shares the page's process as the program's own agent does
// (the page confirms a press); in the program's window it acts from outside, where only the
// program's events and pixels can: a press into a focused field shows neither until its caret
// blinks. Each run counts how its presses were confirmed. Run inside a private desktop:
//
//   scripts/with-desktop build/bench/step/bench_step [--steps N] [--out FILE] [--trace] [--only RUN]...
//
// Each step is ForegroundPrimitiveActions::click on a named control, run on a worker thread while
// this thread serves the page's main loop. Of the pauses the step takes on the environment's clock,
// only the mandated ones are set apart: the pointer's motion steps and the fixed pauses after the
// pointer arrived and after the press. "work" is the step's time without them; retries, back-offs
// and scrolling waits stay in it, and are shown on their own as "other pauses". Prints p50 and p95 of
// the step, its work and its pauses, and every pause length seen; then the time of GetContent in its
// JSON form on the small page. The last lines give each Click's and its work's median [min..max].
// With --trace, every log line of the steps goes to standard error with the milliseconds since the
// program started, to see where a step's time goes, and the browser program's own log after its runs;
// without it the lines are dropped. With --only
// (webPage, webPagePaused, rowsPage, rowsPagePaused, rowsPageBelowFold, conceptAbsent, gtk3Fixture,
// gtk3FixturePaused, gtk3NotebookPage, qtMenuItem, browserWindow, browserWindowFieldFocus,
// browserWindowDateField, programAgent, programAgentPaused, browserWindowRowsPage,
// browserWindowRowsPageFocus, programAgentRowsPage, programAgentRowsPagePaused,
// browserWindowConceptAbsent; repeatable), only those runs. Every page is clicked back to back and
// again with a pause of 3 s before each Click, as a model's answer takes (the runs named ...Paused):
// in the one-view window and the GTK 3 fixture by this process's agent, in the program's window by
// the program's own agent.
// The workbench fixtures give a Click on a check box on the second page of a GTK 3 notebook
// (gtk3NotebookPage) and on an upper item of a Qt 5 menu-bar menu, the menu opened before each step
// (qtMenuItem); browserWindowDateField times a Type of a date into a date field of a page in the
// program's window, the field clicked before each step.
// The page of 1,500 elements is clicked in the program's own window too: pressed again and again
// (browserWindowRowsPage), and with the button's focus taken away before each step
// (browserWindowRowsPageFocus), so that each press is one the program announces; and by the program's
// own agent, which hears the page (programAgentRowsPage: a desktop task sent over the command channel,
// whose model, a loopback stub, answers with one action of Clicks; each step timed from the program's
// log, see timeProgramAgentClicks), also with the pause before each Click (programAgentRowsPagePaused).
// And
// ConceptsExist is asked for a concept a page of 500 elements does not show, in both windows
// (conceptAbsent, browserWindowConceptAbsent), alternating with the same search made by pyatspi
// (bench/step/pyatspi_search.py) on the same application.

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Services/testing/FrontFixture.h"
#include "app/control/perception/PagePressProbe.h"
#include "app/control/perception/PagePressWatcher.h"
#include "app/shell/BrowserWindow.h"
#include "app/shell/testing/UsersModelMachine.h"
#include "bench/support/RowsPage.h"
#include "llm/Configuration.h"
#include "llm/Log.h"
#include "platform/core/MainActor.h"
#include "platform/input/AnimatedMove.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/integration/SignedInMachine.h"
#include "tests/support/AppDriver.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gio/gio.h>
#include <gtkmm.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace kv;
using namespace kv::agent;
using nlohmann::ordered_json;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int rowsPageElements = 1500;
// The page on which ConceptsExist is asked for a concept it does not show, and that concept.
constexpr int conceptPageElements = 500;
constexpr const char* absentConcept = "subscribe newsletter";
// The heading the pages of rows in the program's window start with, to know them loaded.
constexpr const char* rowsHeading = "Rows of buttons";
// What the page of rows in the program's window says while nothing in it has the focus.
constexpr const char* rowsUnfocused = "Focus: none";

namespace {

// The pauses a Click step must take: each step of the pointer's motion, and the fixed pause after the
// pointer arrived and after the press (at most two of those a step).
constexpr platform::Clock::Duration motionStepPause = platform::MoveOptions{}.pause;
constexpr platform::Clock::Duration settlePause = std::chrono::milliseconds(60);
constexpr int settlePausesPerStep = 2;
// What a model's answer takes between two steps of a task: the paused runs wait this long before each
// Click, so that what the agent keeps of the page or window has aged as it has in a user's task.
constexpr std::chrono::seconds thinkTime(3);

// The system clock, keeping the lengths of the pauses taken on it.
class PauseRecordingClock final : public platform::Clock {
public:
    TimePoint now() const override { return platform::systemClock().now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return platform::systemClock().wallNow();
    }
    bool sleepFor(Duration d, const platform::CancellationToken& token) override {
        {
            std::lock_guard lock(mutex_);
            pauses_.push_back(d);
        }
        return platform::systemClock().sleepFor(d, token);
    }
    std::vector<Duration> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        pauses_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Duration> pauses_;
};

struct PauseSums {
    double mandatedMs = 0, otherMs = 0;
};

PauseSums sumPauses(const std::vector<platform::Clock::Duration>& pauses) {
    PauseSums sums;
    int settles = 0;
    for (const auto pause : pauses) {
        const double ms = Milliseconds(pause).count();
        if (pause == motionStepPause || (pause == settlePause && settles++ < settlePausesPerStep))
            sums.mandatedMs += ms;
        else
            sums.otherMs += ms;
    }
    return sums;
}

// How the presses of the timed steps were confirmed: the step's own log line for each press.
class PressSigns {
public:
    void see(std::string_view line) {
        constexpr std::string_view said = "The press was ";
        if (!line.starts_with(said))
            return;
        std::lock_guard lock(mutex_);
        ++counts_[std::string(line.substr(said.size()))];
    }
    void reset() {
        std::lock_guard lock(mutex_);
        counts_.clear();
    }
    ordered_json json() const {
        std::lock_guard lock(mutex_);
        ordered_json out = ordered_json::object();
        for (const auto& [sign, count] : counts_)
            out[sign] = count;
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
};

PressSigns pressSigns;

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

// model: the server of the user's model, which the program's own agent asks.
std::optional<RunningBrowser> startSignedInBrowser(test::SignedInMachine& machine, std::string applicationId,
                                                   const test::StubServer& model) {
    test::AppDriverOptions options;
    options.program = test::binaryDir() / "app" / "kevolta";
    options.environment = machine.programEnvironment();
    options.environment.emplace_back("KV_APPLICATION_ID", applicationId);
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"llm.openai.host", "127.0.0.1"},
                                                          {"llm.openai.port", std::to_string(model.port())},
                                                          {"llm.openai.scheme", "http"},
                                                          {"llm.openai.apiKey", "sk-bench-model-key"}})
        options.environment.emplace_back(llm::environmentName(key), value);
    // The program's agent writes its steps to standard error, with the time of each.
    options.errorOutput = test::ProcessOptions::ErrorOutput::capture;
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
bool openInBrowser(RunningBrowser& browser, const std::string& url, const std::string& shown = "Note Pad") {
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
           browser.driver->findPageText(shown, std::chrono::seconds(20)).has_value();
}

// Takes the focus from what has it in the page with a press on the page's heading, and waits until
// the page says that nothing has it (one of `said`): the next press moves the focus, which the program
// announces.
bool takeTheFocus(RunningBrowser& browser, const std::string& heading,
                  std::initializer_list<const char*> said) {
    auto& driver = *browser.driver;
    auto found = driver.findPageText(heading);
    if (!found || !driver.click(*found))
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end)
        for (const char* text : said)
            if (driver.findPageText(text, std::chrono::milliseconds(0)))
                return true;
    return false;
}

bool blurTheField(RunningBrowser& browser) {
    return takeTheFocus(browser, "Note Pad",
                        {"Not focused; received: ", "Not focused; received:", "Nothing received"});
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

struct Step {
    double ms = 0;
    PauseSums pauses;
    bool success = false;
};

ordered_json spreadOf(const std::vector<double>& values) {
    return {{"p50", percentile(values, 0.5)},
            {"p95", percentile(values, 0.95)},
            {"min", percentile(values, 0)},
            {"max", percentile(values, 1)}};
}

std::optional<Value> clickOn(ForegroundPrimitiveActions& controller, const std::string& at) {
    return controller.click(Dictionary{{"at", Value(at)}});
}

bool replySucceeded(const std::optional<Value>& reply) {
    const OutcomePtr* outcome = reply ? reply->get<OutcomePtr>() : nullptr;
    return outcome && *outcome && (*outcome)->result() == OutcomeType::success;
}

// Times `steps` runs of one primitive (a click on the named control of the front application, unless
// `act` says otherwise); `beforeEach` runs on this thread before every step.
using Primitive = std::function<std::optional<Value>(ForegroundPrimitiveActions&)>;
ordered_json timeSteps(ForegroundPrimitiveActions& controller, PauseRecordingClock& clock,
                       const std::string& at, int steps, const std::function<void()>& beforeEach,
                       const Primitive& act);

ordered_json timeClicks(ForegroundPrimitiveActions& controller, PauseRecordingClock& clock,
                        const std::string& at, int steps, const std::function<void()>& beforeEach = {}) {
    return timeSteps(controller, clock, at, steps, beforeEach,
                     [&](ForegroundPrimitiveActions& c) { return clickOn(c, at); });
}

ordered_json timeSteps(ForegroundPrimitiveActions& controller, PauseRecordingClock& clock,
                       const std::string& at, int steps, const std::function<void()>& beforeEach,
                       const Primitive& act) {
    std::vector<double> total, work, mandated, other;
    int succeeded = 0;
    std::map<long long, int> lengths;
    pressSigns.reset();
    for (int i = 0; i < steps; ++i) {
        if (beforeEach)
            beforeEach();
        clock.reset();
        const Step step = onWorker([&] {
            const auto start = std::chrono::steady_clock::now();
            auto reply = act(controller);
            Step s;
            s.ms = Milliseconds(std::chrono::steady_clock::now() - start).count();
            s.pauses = sumPauses(clock.pauses());
            s.success = replySucceeded(reply);
            return s;
        });
        for (const auto pause : clock.pauses())
            ++lengths[std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()];
        total.push_back(step.ms);
        mandated.push_back(step.pauses.mandatedMs);
        other.push_back(step.pauses.otherMs);
        work.push_back(step.ms - step.pauses.mandatedMs);
        succeeded += step.success ? 1 : 0;
        serveFor(std::chrono::milliseconds(200)); // the page or window settles between steps
    }
    ordered_json pauseLengths = ordered_json::object();
    for (const auto& [length, count] : lengths)
        pauseLengths[std::to_string(length) + " ms"] = double(count) / steps;
    return {{"control", at},
            {"steps", steps},
            {"succeeded", succeeded},
            {"stepMs", spreadOf(total)},
            {"workMs", spreadOf(work)},
            {"mandatedPausesMs", spreadOf(mandated)},
            {"otherPausesMs", spreadOf(other)},
            {"pausesPerStep", pauseLengths},
            {"pressesConfirmed", pressSigns.json()}};
}

// Times `steps` clicks with the focus taken from the page before each (takeFocus, on a worker); none
// when the page kept it.
std::optional<ordered_json> timeClicksFocusTaken(ForegroundPrimitiveActions& controller,
                                                 PauseRecordingClock& clock, const std::string& at, int steps,
                                                 const std::function<bool()>& takeFocus) {
    bool taken = true;
    ordered_json timed =
        timeClicks(controller, clock, at, steps, [&] { taken = taken && onWorker(takeFocus); });
    if (!taken)
        return std::nullopt;
    return timed;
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

// The public tool beside ours: a pyatspi process (pyatspi_search.py) that walks an application's tree for
// an element named by the words, once for each line it is sent.
class PyatspiSearch {
public:
    PyatspiSearch(pid_t pid, const std::string& words) {
        const std::string script = (test::sourceDir() / "bench" / "step" / "pyatspi_search.py").string();
        const std::string pidText = std::to_string(pid);
        const char* argv[] = {"/usr/bin/python3", script.c_str(), pidText.c_str(), words.c_str(), nullptr};
        process_ = g_subprocess_newv(
            argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), nullptr);
        if (process_)
            lines_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    }
    ~PyatspiSearch() {
        if (lines_)
            g_object_unref(lines_);
        if (process_) {
            g_subprocess_force_exit(process_);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(process_);
        }
    }
    PyatspiSearch(const PyatspiSearch&) = delete;
    PyatspiSearch& operator=(const PyatspiSearch&) = delete;

    // The milliseconds of one search as the script measured it; absent when the script is not there.
    std::optional<double> searchOnce() {
        if (!process_ || !lines_)
            return std::nullopt;
        GOutputStream* in = g_subprocess_get_stdin_pipe(process_);
        if (!g_output_stream_write_all(in, "go\n", 3, nullptr, nullptr, nullptr) ||
            !g_output_stream_flush(in, nullptr, nullptr))
            return std::nullopt;
        gsize length = 0;
        gchar* line = g_data_input_stream_read_line(lines_, &length, nullptr, nullptr);
        if (!line)
            return std::nullopt;
        const double ms = std::atof(line);
        g_free(line);
        return ms;
    }

private:
    GSubprocess* process_ = nullptr;
    GDataInputStream* lines_ = nullptr;
};

// Times `steps` ConceptsExist calls for a concept the front window does not show, each followed by the
// same search with pyatspi (when `pid` is given): the two alternate, so a change in the machine's load
// reaches both alike.
ordered_json timeAbsentConcept(ForegroundPrimitiveActions& controller, const std::string& phrase, int steps,
                               std::optional<pid_t> pid) {
    std::vector<double> ours, theirs;
    int answeredAbsent = 0;
    std::unique_ptr<PyatspiSearch> search;
    if (pid)
        search = onWorker([&] { return std::make_unique<PyatspiSearch>(*pid, phrase); });
    for (int i = 0; i < steps; ++i) {
        const auto [ms, saidAbsent] = onWorker([&] {
            const auto start = std::chrono::steady_clock::now();
            auto reply = controller.conceptsExist(Dictionary{{"concepts", Value(List::strings({phrase}))}});
            const double elapsed = Milliseconds(std::chrono::steady_clock::now() - start).count();
            const OutcomePtr* outcome = reply ? reply->get<OutcomePtr>() : nullptr;
            bool no = false;
            if (outcome && *outcome) {
                const Value typed = (*outcome)->typedReturnValue();
                const bool* yes = typed.get<bool>();
                no = !yes || !*yes;
            }
            return std::make_pair(elapsed, no);
        });
        ours.push_back(ms);
        answeredAbsent += saidAbsent ? 1 : 0;
        if (search)
            if (auto other = onWorker([&] { return search->searchOnce(); }))
                theirs.push_back(*other);
    }
    ordered_json result = {{"concept", phrase},
                           {"steps", steps},
                           {"answeredAbsent", answeredAbsent},
                           {"conceptsExistMs", spreadOf(ours)}};
    if (!theirs.empty())
        result["pyatspiSearchMs"] = spreadOf(theirs);
    return result;
}

// The milliseconds since midnight of a line the program logged ("…: HH:MM:SS.mmm: text"), and its text.
std::optional<std::pair<double, std::string>> loggedLine(const std::string& line) {
    static const std::regex stamped(R"((\d\d):(\d\d):(\d\d)\.(\d\d\d): (.*))");
    std::smatch m;
    if (!std::regex_search(line, m, stamped))
        return std::nullopt;
    const double ms =
        ((std::stod(m[1]) * 60 + std::stod(m[2])) * 60 + std::stod(m[3])) * 1000 + std::stod(m[4]);
    return std::make_pair(ms, m[5].str());
}

// The program's own agent clicks the control `steps` times in its own window, asked through the
// command channel as a local client would; each Click's time is read from the program's log, from the
// step's start to its press confirmed. The pointer rests on the control from the second Click on, so
// those steps take one mandated pause (the settle after the pointer arrived) and no motion: their work
// is the step less that pause. The first Click moves the pointer there and is left out.
// With a pause, each Click after the first waits that long first, as a step does while its model
// thinks: what the agent keeps of the window between steps has aged by then.
ordered_json timeProgramAgentClicks(RunningBrowser& browser, test::StubServer& model,
                                    const std::string& control, int steps,
                                    std::chrono::seconds pause = std::chrono::seconds(0)) {
    std::string clicks;
    for (int i = 0; i <= steps; ++i) {
        if (i && pause.count() > 0)
            clicks += "\nWait(" + std::to_string(pause.count()) + ")";
        clicks += (i ? "\n" : "") + ("Click(\"" + control + "\")");
    }
    model.setScenario(test::graphSearchRoutes(clicks));
    const std::size_t before = browser.driver->process().errorOutput().size();
    test::DesktopTaskClient client(browser.applicationId,
                                   browser.driver->home() / ".config" / "kevolta" / "channel-key");
    if (!client.keyWritten() || !client.send("Press " + control + " again and again", "Orvane").empty())
        return {{"error", "the command channel did not take the task"}};
    const auto reply = client.outcome(std::chrono::seconds(60 + 5 * steps));
    std::vector<double> total, work;
    std::map<std::string, int> signs;
    std::optional<double> started;
    std::istringstream lines(browser.driver->process().errorOutput().substr(before));
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
        auto logged = loggedLine(line);
        if (!logged)
            continue;
        const auto& [ms, text] = *logged;
        if (text.starts_with("Primitive action: click "))
            started = ms;
        constexpr std::string_view said = "The press was ";
        if (!text.starts_with(said) || !started)
            continue;
        if (seen++ > 0) {
            ++signs[text.substr(said.size())];
            total.push_back(ms - *started);
            work.push_back(ms - *started - Milliseconds(settlePause).count());
        }
        started.reset();
    }
    ordered_json pressed = ordered_json::object();
    for (const auto& [sign, count] : signs)
        pressed[sign] = count;
    return {{"control", control},
            {"steps", int(total.size())},
            {"outcome", reply ? (*reply)["info"].value("result", "") : "none"},
            {"stepMs", spreadOf(total)},
            {"workMs", spreadOf(work)},
            {"pressesConfirmed", pressed}};
}

} // namespace

int main(int argc, char** argv) {
    int steps = 20;
    std::string outPath;
    bool trace = false;
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--steps" && i + 1 < argc)
            steps = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--out" && i + 1 < argc)
            outPath = argv[++i];
        else if (arg == "--trace")
            trace = true;
        else if (arg == "--only" && i + 1 < argc)
            only.insert(argv[++i]);
    }
    const auto wanted = [&](const std::string& run) { return only.empty() || only.contains(run); };
    const auto started = std::chrono::steady_clock::now();
    const llm::ScopedLogSink logged([&](llm::LogChannel, std::string_view line) {
        pressSigns.see(line);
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
    const auto modelThinks = [] { serveFor(thinkTime); };
    if (wanted("webPage") || wanted("webPagePaused") || wanted("rowsPage") || wanted("rowsPagePaused") ||
        wanted("rowsPageBelowFold") || wanted("conceptAbsent")) {
        app::BrowserWindow window;
        window.show();
        // The agent shares this process with the window's page, as the program's own agent does: it
        // asks the page what takes a press and hears from the page that a press arrived.
        made.environment->pressAtPoints = app::pagePressProbe();
        made.environment->watchPagePress = app::pagePressWatcher();
        if (!loadPage(window, stub.url("/pages/text-field.html")) ||
            !onWorker([&] { return bringToFront(*made.environment, getpid()); })) {
            std::cerr << "bench_step: the page did not come to the front\n";
            return 1;
        }
        serveFor(std::chrono::milliseconds(500));
        if (wanted("webPage")) {
            out["webPage"] = timeClicks(*controller, *clock, "Write a note", steps);
            out["webPageContentJson"] = timeContent(*controller, steps);
        }
        if (wanted("webPagePaused"))
            out["webPagePaused"] = timeClicks(*controller, *clock, "Write a note", steps, modelThinks);

        const auto rows = bench::serveRowsPage(rowsPageElements);
        if (!loadPage(window, rows.stub->url("/pages/rows.html"))) {
            std::cerr << "bench_step: the page of rows did not load\n";
            return 1;
        }
        serveFor(std::chrono::seconds(1));
        if (wanted("rowsPage"))
            out["rowsPage"] = timeClicks(*controller, *clock, "Go 5", steps);
        if (wanted("rowsPagePaused"))
            out["rowsPagePaused"] = timeClicks(*controller, *clock, "Go 5", steps, modelThinks);
        // The button far below the fold, from the top of the page each time.
        const auto fromTheTop = [&] {
            webkit_web_view_evaluate_javascript(window.webView(), "window.scrollTo(0, 0)", -1, nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
            serveFor(std::chrono::milliseconds(500));
        };
        if (wanted("rowsPageBelowFold"))
            out["rowsPageBelowFold"] =
                timeClicks(*controller, *clock, "Go " + std::to_string(rowsPageElements / 5),
                           std::max(3, steps / 4), fromTheTop);
        if (wanted("conceptAbsent")) {
            const auto concepts = bench::serveRowsPage(conceptPageElements);
            if (!loadPage(window, concepts.stub->url("/pages/rows.html"))) {
                std::cerr << "bench_step: the page of rows did not load\n";
                return 1;
            }
            serveFor(std::chrono::seconds(1));
            out["conceptAbsent"] = timeAbsentConcept(*controller, absentConcept, steps, getpid());
        }
        made.environment->pressAtPoints = nullptr;
        made.environment->watchPagePress = nullptr;
    }
    serveFor(std::chrono::milliseconds(200));

    if (wanted("gtk3Fixture") || wanted("gtk3FixturePaused")) {
        auto fixture = test::FixtureProcess::startFixture(test::FixtureApp::gtk3);
        if (!fixture || fixture->waitForWindow(fixture::texts::windowTitle) == 0 ||
            !onWorker([&] { return bringToFront(*made.environment, fixture->pid()); })) {
            std::cerr << "bench_step: the GTK 3 fixture did not come to the front\n";
            return 1;
        }
        if (wanted("gtk3Fixture"))
            out["gtk3Fixture"] = timeClicks(*controller, *clock, fixture::texts::pressMe, steps);
        if (wanted("gtk3FixturePaused"))
            out["gtk3FixturePaused"] =
                timeClicks(*controller, *clock, fixture::texts::pressMe, steps, modelThinks);
        fixture.reset();
    }

    // A check box on the second page of a notebook in the GTK 3 workbench's Preferences window, opened
    // from its Edit menu once.
    if (wanted("gtk3NotebookPage")) {
        test::FixtureProcess fixture(test::binaryDir() / "tests" / "fixtures" / "kv-fixture-workbench-gtk3",
                                     test::FixtureProcess::Options{});
        const bool shown = fixture.waitForEvent({{"event", "ready"}}) &&
                           fixture.waitForWindow("Workbench") != 0 && onWorker([&] {
                               return bringToFront(*made.environment, fixture.pid()) &&
                                      replySucceeded(clickOn(*controller, "Edit")) &&
                                      replySucceeded(clickOn(*controller, "Preferences…"));
                           }) &&
                           fixture.waitForEvent({{"event", "dialog"}, {"widget", "Preferences"}}) &&
                           onWorker([&] { return replySucceeded(clickOn(*controller, "Editing")); });
        if (!shown) {
            std::cerr << "bench_step: the GTK 3 workbench's Preferences did not show their second page\n";
            return 1;
        }
        out["gtk3NotebookPage"] = timeClicks(*controller, *clock, "Wrap long lines", steps);
    }

    // An upper item of the Qt 5 workbench's File menu, the menu opened by a click on its title before
    // each step (not timed).
    if (wanted("qtMenuItem")) {
        test::FixtureProcess fixture(test::binaryDir() / "tests" / "fixtures" / "kv-fixture-workbench-qt5",
                                     test::FixtureProcess::Options{});
        if (!fixture.waitForEvent({{"event", "ready"}}) || fixture.waitForWindow("Qt Workbench") == 0 ||
            !onWorker([&] { return bringToFront(*made.environment, fixture.pid()); })) {
            std::cerr << "bench_step: the Qt 5 workbench did not come to the front\n";
            return 1;
        }
        out["qtMenuItem"] = timeClicks(*controller, *clock, "New Tab", steps,
                                       [&] { onWorker([&] { return clickOn(*controller, "File"); }); });
    }

    // The browser program itself, signed in, with the page in a tab of its own in front.
    if (wanted("browserWindowDateField") || wanted("browserWindow") || wanted("browserWindowFieldFocus") ||
        wanted("browserWindowRowsPage") || wanted("browserWindowRowsPageFocus") || wanted("programAgent") ||
        wanted("programAgentPaused") || wanted("programAgentRowsPage") ||
        wanted("programAgentRowsPagePaused") || wanted("browserWindowConceptAbsent")) {
        test::SignedInMachine machine(test::sourceDir() / "tests" / "fixtures" / "pages");
        test::StubServer model;
        // The driver reads the program's tree, which the accessibility backend refuses on this thread.
        auto browser = onWorker([&] {
            return startSignedInBrowser(machine, "com.kevolta.KevoltaBrowser.b" + std::to_string(getpid()),
                                        model);
        });
        const std::string url = machine.stub.url("/pages/text-field.html");
        if (!browser || !onWorker([&] { return openInBrowser(*browser, url); }) ||
            !onWorker([&] { return bringToFront(*made.environment, browser->driver->process().pid()); })) {
            std::cerr << "bench_step: the page did not come to the front of the browser's window\n";
            return 1;
        }
        serveFor(std::chrono::milliseconds(500));
        if (wanted("browserWindow"))
            out["browserWindow"] = timeClicks(*controller, *clock, "Write a note", steps);
        if (wanted("browserWindowFieldFocus")) {
            auto timed = timeClicksFocusTaken(*controller, *clock, "Write a note", steps,
                                              [&] { return blurTheField(*browser); });
            if (!timed) {
                std::cerr << "bench_step: the field kept the focus in the browser's window\n";
                return 1;
            }
            out["browserWindowFieldFocus"] = *timed;
        }
        if (wanted("programAgent"))
            out["programAgent"] =
                onWorker([&] { return timeProgramAgentClicks(*browser, model, "Write a note", steps); });
        if (wanted("programAgentPaused"))
            out["programAgentPaused"] = onWorker(
                [&] { return timeProgramAgentClicks(*browser, model, "Write a note", steps, thinkTime); });
        // A date typed into a date field (two dates in turn, so that each step changes every part),
        // after a click on the field that is not timed; its page stays in front, so this comes after
        // every run on the small page.
        if (wanted("browserWindowDateField")) {
            const std::string field = "Day of the appointment";
            if (!onWorker([&] {
                    return openInBrowser(*browser, machine.stub.url("/pages/appointment.html"),
                                         "Nothing chosen") &&
                           bringToFront(*made.environment, browser->driver->process().pid());
                })) {
                std::cerr << "bench_step: the date field's page did not come to the front\n";
                return 1;
            }
            int typed = 0;
            out["browserWindowDateField"] = timeSteps(
                *controller, *clock, field, steps,
                [&] { onWorker([&] { return clickOn(*controller, field); }); },
                [&](ForegroundPrimitiveActions& c) {
                    const char* date = typed++ % 2 ? "11/28/2025" : "03/15/2024";
                    return c.type(Dictionary{{"text", Value(std::string(date))}});
                });
        }
        // The page of rows in a tab of its own in front, as in the one-view window.
        const auto inFront = [&](const bench::RowsPageServer& page) {
            return onWorker([&] {
                return openInBrowser(*browser, page.stub->url("/pages/rows.html"), rowsHeading) &&
                       bringToFront(*made.environment, browser->driver->process().pid());
            });
        };
        if (wanted("browserWindowRowsPage") || wanted("browserWindowRowsPageFocus") ||
            wanted("programAgentRowsPage") || wanted("programAgentRowsPagePaused")) {
            // Says whether something in the page has the focus, in words no step searches for.
            const std::string head = "<h1>" + std::string(rowsHeading) + "</h1><p id=\"focus\">" +
                                     rowsUnfocused +
                                     "</p><script>const said = document.getElementById('focus');"
                                     "addEventListener('focusin', () => said.textContent = 'Focus: taken');"
                                     "addEventListener('focusout', () => said.textContent = '" +
                                     rowsUnfocused + "');</script>";
            const auto rows = bench::serveRowsPage(rowsPageElements, head);
            if (!inFront(rows)) {
                std::cerr
                    << "bench_step: the page of rows did not come to the front of the browser's window\n";
                return 1;
            }
            serveFor(std::chrono::seconds(1));
            if (wanted("browserWindowRowsPage"))
                out["browserWindowRowsPage"] = timeClicks(*controller, *clock, "Go 5", steps);
            if (wanted("browserWindowRowsPageFocus")) {
                auto timed = timeClicksFocusTaken(*controller, *clock, "Go 5", steps, [&] {
                    return takeTheFocus(*browser, rowsHeading, {rowsUnfocused});
                });
                if (!timed) {
                    std::cerr << "bench_step: the button kept the focus in the browser's window\n";
                    return 1;
                }
                out["browserWindowRowsPageFocus"] = *timed;
            }
            if (wanted("programAgentRowsPage"))
                out["programAgentRowsPage"] =
                    onWorker([&] { return timeProgramAgentClicks(*browser, model, "Go 5", steps); });
            if (wanted("programAgentRowsPagePaused"))
                out["programAgentRowsPagePaused"] = onWorker(
                    [&] { return timeProgramAgentClicks(*browser, model, "Go 5", steps, thinkTime); });
        }
        if (wanted("browserWindowConceptAbsent")) {
            const auto concepts =
                bench::serveRowsPage(conceptPageElements, "<h1>" + std::string(rowsHeading) + "</h1>");
            if (!inFront(concepts)) {
                std::cerr
                    << "bench_step: the page of rows did not come to the front of the browser's window\n";
                return 1;
            }
            serveFor(std::chrono::seconds(1));
            out["browserWindowConceptAbsent"] =
                timeAbsentConcept(*controller, absentConcept, steps, browser->driver->process().pid());
        }
        // The program's own log: its agent's steps, each line with its time.
        if (trace)
            std::cerr << browser->driver->process().errorOutput();
    }

    std::cout << out.dump(1) << std::endl;
    const auto spread = [](const ordered_json& s) {
        return std::to_string(s["p50"].get<double>()) + " [" + std::to_string(s["min"].get<double>()) + ".." +
               std::to_string(s["max"].get<double>()) + "]";
    };
    for (const char* run :
         {"webPage", "webPagePaused", "rowsPage", "rowsPagePaused", "rowsPageBelowFold", "browserWindow",
          "browserWindowFieldFocus", "browserWindowRowsPage", "browserWindowRowsPageFocus", "gtk3Fixture",
          "gtk3FixturePaused", "gtk3NotebookPage", "qtMenuItem", "browserWindowDateField"}) {
        if (!out.contains(run))
            continue;
        const auto& r = out[run];
        std::cout << run << " (" << r["control"].get<std::string>() << "): step " << spread(r["stepMs"])
                  << " ms, work " << spread(r["workMs"]) << " ms, other pauses " << spread(r["otherPausesMs"])
                  << " ms; " << r["succeeded"].get<int>() << " of " << r["steps"].get<int>()
                  << " succeeded; presses " << r["pressesConfirmed"].dump() << "\n";
    }
    for (const char* run :
         {"programAgent", "programAgentPaused", "programAgentRowsPage", "programAgentRowsPagePaused"}) {
        if (!out.contains(run) || !out[run].contains("workMs"))
            continue;
        const auto& r = out[run];
        std::cout << run << " (" << r["control"].get<std::string>() << "): step " << spread(r["stepMs"])
                  << " ms, work " << spread(r["workMs"]) << " ms; " << r["steps"].get<int>()
                  << " steps, outcome " << r["outcome"].get<std::string>() << "; presses "
                  << r["pressesConfirmed"].dump() << "\n";
    }
    for (const char* run : {"conceptAbsent", "browserWindowConceptAbsent"}) {
        if (!out.contains(run))
            continue;
        const auto& r = out[run];
        std::cout << run << " (\"" << r["concept"].get<std::string>() << "\", " << conceptPageElements
                  << " elements): ConceptsExist " << spread(r["conceptsExistMs"]) << " ms, "
                  << r["answeredAbsent"].get<int>() << " of " << r["steps"].get<int>() << " answered absent";
        if (r.contains("pyatspiSearchMs"))
            std::cout << "; pyatspi search " << spread(r["pyatspiSearchMs"]) << " ms";
        std::cout << "\n";
    }
    if (!outPath.empty())
        std::ofstream(outPath) << out.dump(1) << "\n";
    return 0;
}
