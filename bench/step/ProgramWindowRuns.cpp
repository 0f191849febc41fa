// The runs in the browser program's own window, signed in: Clicks and a Type by this process's agent,
// Clicks by the program's own agent timed from its log (in its window, and in the GTK 3 fixture in
// front of it), and the page without the concept.

#include "bench/step/StepRun.h"

#include "app/shell/testing/UsersModelMachine.h"
#include "bench/step/AbsentConceptTiming.h"
#include "bench/support/RowsPage.h"
#include "llm/Configuration.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/integration/SignedInMachine.h"
#include "tests/support/AppDriver.h"
#include "tests/support/FixtureProcess.h"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

namespace kv::bench {

using namespace agent;

namespace {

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

bool runProgramWindow(const StepRun& run) {
    const auto& controller = run.controller;
    const auto& clock = run.clock;
    const auto& environment = run.environment;
    const int steps = run.steps;
    const bool trace = run.trace;
    const auto& wanted = run.wanted;
    auto& out = *run.out;
    // The browser program itself, signed in, with the page in a tab of its own in front.
    if (wanted("browserWindowDateField") || wanted("browserWindow") || wanted("browserWindowFieldFocus") ||
        wanted("browserWindowRowsPage") || wanted("browserWindowRowsPageFocus") || wanted("programAgent") ||
        wanted("programAgentPaused") || wanted("programAgentRowsPage") ||
        wanted("programAgentRowsPagePaused") || wanted("browserWindowConceptAbsent") ||
        wanted("programAgentGtk3Fixture") || wanted("programAgentGtk3FixturePaused")) {
        test::SignedInMachine machine(test::sourceDir() / "tests" / "fixtures" / "pages");
        test::StubServer model;
        // The driver reads the program's tree, which the accessibility backend refuses on this thread.
        auto browser = onWorker([&] {
            return startSignedInBrowser(machine, "com.kevolta.KevoltaBrowser.b" + std::to_string(getpid()),
                                        model);
        });
        const std::string url = machine.stub.url("/pages/text-field.html");
        if (!browser || !onWorker([&] { return openInBrowser(*browser, url); }) ||
            !onWorker([&] { return bringToFront(*environment, browser->driver->process().pid()); })) {
            std::cerr << "bench_step: the page did not come to the front of the browser's window\n";
            return false;
        }
        serveFor(std::chrono::milliseconds(500));
        if (wanted("browserWindow"))
            out["browserWindow"] = timeClicks(*controller, *clock, "Write a note", steps);
        if (wanted("browserWindowFieldFocus")) {
            auto timed = timeClicksFocusTaken(*controller, *clock, "Write a note", steps,
                                              [&] { return blurTheField(*browser); });
            if (!timed) {
                std::cerr << "bench_step: the field kept the focus in the browser's window\n";
                return false;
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
                           bringToFront(*environment, browser->driver->process().pid());
                })) {
                std::cerr << "bench_step: the date field's page did not come to the front\n";
                return false;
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
                       bringToFront(*environment, browser->driver->process().pid());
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
                return false;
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
                    return false;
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
                return false;
            }
            serveFor(std::chrono::seconds(1));
            out["browserWindowConceptAbsent"] =
                timeAbsentConcept(*controller, absentConcept, steps, browser->driver->process().pid());
        }
        // The GTK 3 fixture in front of the program's window, its button clicked by the program's own
        // agent: a desktop task acts in the application in front.
        if (wanted("programAgentGtk3Fixture") || wanted("programAgentGtk3FixturePaused")) {
            auto fixture = test::FixtureProcess::startFixture(test::FixtureApp::gtk3);
            if (!fixture || fixture->waitForWindow(fixture::texts::windowTitle) == 0 ||
                !onWorker([&] { return bringToFront(*environment, fixture->pid()); })) {
                std::cerr << "bench_step: the GTK 3 fixture did not come to the front\n";
                return false;
            }
            if (wanted("programAgentGtk3Fixture"))
                out["programAgentGtk3Fixture"] = onWorker(
                    [&] { return timeProgramAgentClicks(*browser, model, fixture::texts::pressMe, steps); });
            if (wanted("programAgentGtk3FixturePaused"))
                out["programAgentGtk3FixturePaused"] = onWorker([&] {
                    return timeProgramAgentClicks(*browser, model, fixture::texts::pressMe, steps, thinkTime);
                });
        }
        // The program's own log: its agent's steps, each line with its time.
        if (trace)
            std::cerr << browser->driver->process().errorOutput();
    }
    return true;
}

} // namespace kv::bench
