#pragma once
// The planner-goal row: a goal menu ("Select an option") and the query field; the return key sends
// the query to the planner under the chosen goal and puts the planner's text into the editor. A
// failure is only logged; the editor keeps its text.

#include "app/devtools/testing/TestingRow.h"

namespace kv::app {

class PlannerGoalRow : public TestingRow {
public:
    PlannerGoalRow(TestingViewState& state, TestingServices& services);

private:
    void runPlannerGoalTest();
};

} // namespace kv::app
