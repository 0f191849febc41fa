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
// browserWindowConceptAbsent, programAgentGtk3Fixture, programAgentGtk3FixturePaused; repeatable),
// only those runs. Every page is clicked back to back and again with a pause of 3 s before each Click,
// as a model's answer takes (the runs named ...Paused): in the one-view window and the GTK 3 fixture by
// this process's agent, in the program's window by the program's own agent, which also clicks the
// GTK 3 fixture put in front of its window (programAgentGtk3Fixture), as a desktop task does.
// On the private desktop a paused row on a page also pays for the page's overlay scrollbars: they
// fade out a second or two after the pointer last moved and show again as the step acts, and
// there each frame of that is drawn in software and sent whole to the X server, which stays busy
// through the step; every read that asks for a place on the screen (the window's, an element's
// frame) waits behind those frames. The agent's reads are the same calls as back to back. With
// GTK_OVERLAY_SCROLLING=0 in the environment (the program started here inherits it) pages have
// scrollbars that stay, and the paused rows show the step without the animation.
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

#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Services/testing/FrontFixture.h"
#include "bench/step/StepRun.h"
#include "llm/Log.h"
#include "platform/core/MainActor.h"

#include <gtkmm.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>

using namespace kv;
using namespace kv::agent;
using namespace kv::bench;

namespace kv::bench {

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

} // namespace kv::bench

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
    const StepRun run{controller, clock, made.environment, steps, trace, wanted, &out};
    if (!runOneViewWindow(run, stub))
        return 1;
    serveFor(std::chrono::milliseconds(200));

    if (!runFixtures(run))
        return 1;
    if (!runProgramWindow(run))
        return 1;

    printReport(out);
    if (!outPath.empty())
        std::ofstream(outPath) << out.dump(1) << "\n";
    return 0;
}
