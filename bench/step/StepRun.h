#pragma once
// One bench program's runs: what each run is given (StepRun), the pages and texts the runs share, and
// the runs themselves: in the one-view window of this process (OneViewWindowRuns.cpp), on the fixture
// programs (FixtureRuns.cpp) and in the browser program's own window (ProgramWindowRuns.cpp). Each run
// puts its figures into the output and answers false when its window did not come to the front.

#include "agent/Core/AgentEnvironment.h"
#include "bench/step/StepTiming.h"
#include "tests/support/StubServer.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace kv::bench {

inline constexpr int rowsPageElements = 1500;
// The page on which ConceptsExist is asked for a concept it does not show, and that concept.
inline constexpr int conceptPageElements = 500;
inline constexpr const char* absentConcept = "subscribe newsletter";
// The heading the pages of rows in the program's window start with, to know them loaded.
inline constexpr const char* rowsHeading = "Rows of buttons";
// What the page of rows in the program's window says while nothing in it has the focus.
inline constexpr const char* rowsUnfocused = "Focus: none";

// What every run of the program is given.
struct StepRun {
    std::shared_ptr<agent::ForegroundPrimitiveActions> controller;
    std::shared_ptr<PauseRecordingClock> clock;
    std::shared_ptr<agent::AgentEnvironment> environment;
    int steps = 20;
    bool trace = false;
    std::function<bool(const std::string&)> wanted;
    ordered_json* out = nullptr;
};

// Activates the application of pid until it is the front one with a focused window.
bool bringToFront(const agent::AgentEnvironment& environment, pid_t pid);

bool runOneViewWindow(const StepRun& run, const test::StubServer& stub);
bool runFixtures(const StepRun& run);
bool runProgramWindow(const StepRun& run);

// Prints the figures as JSON, then each run's line.
void printReport(const ordered_json& out);

} // namespace kv::bench
