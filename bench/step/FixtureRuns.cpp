// The runs on the fixture programs: the GTK 3 fixture, the GTK 3 workbench's notebook page and the Qt 5
// workbench's menu.

#include "bench/step/StepRun.h"

#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/AppDriver.h"
#include "tests/support/FixtureProcess.h"

#include <iostream>

namespace kv::bench {

using namespace agent;

bool runFixtures(const StepRun& run) {
    const auto& controller = run.controller;
    const auto& clock = run.clock;
    const auto& environment = run.environment;
    const int steps = run.steps;
    const auto& wanted = run.wanted;
    auto& out = *run.out;
    const auto modelThinks = [] { serveFor(thinkTime); };
    if (wanted("gtk3Fixture") || wanted("gtk3FixturePaused")) {
        auto fixture = test::FixtureProcess::startFixture(test::FixtureApp::gtk3);
        if (!fixture || fixture->waitForWindow(fixture::texts::windowTitle) == 0 ||
            !onWorker([&] { return bringToFront(*environment, fixture->pid()); })) {
            std::cerr << "bench_step: the GTK 3 fixture did not come to the front\n";
            return false;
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
                               return bringToFront(*environment, fixture.pid()) &&
                                      replySucceeded(clickOn(*controller, "Edit")) &&
                                      replySucceeded(clickOn(*controller, "Preferences…"));
                           }) &&
                           fixture.waitForEvent({{"event", "dialog"}, {"widget", "Preferences"}}) &&
                           onWorker([&] { return replySucceeded(clickOn(*controller, "Editing")); });
        if (!shown) {
            std::cerr << "bench_step: the GTK 3 workbench's Preferences did not show their second page\n";
            return false;
        }
        out["gtk3NotebookPage"] = timeClicks(*controller, *clock, "Wrap long lines", steps);
    }

    // An upper item of the Qt 5 workbench's File menu, the menu opened by a click on its title before
    // each step (not timed).
    if (wanted("qtMenuItem")) {
        test::FixtureProcess fixture(test::binaryDir() / "tests" / "fixtures" / "kv-fixture-workbench-qt5",
                                     test::FixtureProcess::Options{});
        if (!fixture.waitForEvent({{"event", "ready"}}) || fixture.waitForWindow("Qt Workbench") == 0 ||
            !onWorker([&] { return bringToFront(*environment, fixture.pid()); })) {
            std::cerr << "bench_step: the Qt 5 workbench did not come to the front\n";
            return false;
        }
        out["qtMenuItem"] = timeClicks(*controller, *clock, "New Tab", steps,
                                       [&] { onWorker([&] { return clickOn(*controller, "File"); }); });
    }
    return true;
}

} // namespace kv::bench
