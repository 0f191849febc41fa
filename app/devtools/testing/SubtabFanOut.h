#pragma once
// How long opening sub-tabs takes, the way the planner opens them for parallel subtasks: "Create"
// starts one task per sub-tab; each opens a child of the tab under test (not selected) on the
// parent's address, waits the given microseconds, optionally saves the child's window to the Desktop
// as "subtab_<index>.png", and prints
//   "Execution time Wait time after creating subtab (microseconds): <w>: <seconds> seconds".
// A last main-thread step selects again the tab that was selected when "Create" was pressed. A
// count of 0 opens nothing.
//
// A parent without an address opens its children on the setting "app.testing.subtabStartPage",
// else on "about:blank".

#include "app/devtools/testing/SubtabFields.h"
#include "app/devtools/testing/TestingServices.h"

#include <string>

namespace kv::app {

inline constexpr const char* subtabTimerTitlePrefix = "Wait time after creating subtab (microseconds): ";

std::string subtabStartPage(const llm::Configuration& configuration);

// Main thread.
void startSubtabFanOut(TestingViewState& state, TestingServices& services, const SubtabPlan& plan);

} // namespace kv::app
