/*
 * Lets the user pick a planner goal and send a query, with both choices kept in the panel's state.
 * Activating the entry starts a task that calls the planner and posts the reply's code back to the
 * panel as testingCode.
 */
#include "app/devtools/testing/PlannerGoalRow.h"

#include "app/devtools/testing/PanelControls.h"
#include "app/devtools/testing/PlannerGoalRequest.h"
#include "app/services/Logger.h"

#include <atkmm/object.h>
#include <gtkmm/comboboxtext.h>

namespace kv::app {

PlannerGoalRow::PlannerGoalRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services) {
    auto* goals = Gtk::make_managed<Gtk::ComboBoxText>();
    // The goal's name serves as both id and visible text, so the active id can be parsed back into
    // a goal.
    for (llmGoal goal : plannerGoalChoices)
        goals->append(std::string(toString(goal)), std::string(toString(goal)));
    // Selected before the changed handler is connected, so showing the stored goal does not write
    // it again.
    goals->set_active_id(std::string(toString(state_.selectedLLMGoal.get())));
    goals->set_tooltip_text("Select an option");
    goals->get_accessible()->set_name("Select an option");
    goals->signal_changed().connect([this, goals] {
        if (auto goal = llmGoalFromString(std::string(goals->get_active_id())))
            state_.selectedLLMGoal.set(*goal);
    });
    pack_start(*goals, Gtk::PACK_SHRINK);
    auto& query = addBoundEntry(*this, state_.testQuery, "Planner query");
    query.signal_activate().connect([this] { runPlannerGoalTest(); });
}

void PlannerGoalRow::runPlannerGoalTest() {
    // The request is built now, so later edits to the goal or query do not reach a running task.
    // The panel is held weakly, but the server by reference, so it must outlive the task.
    services_.startTask("Planner goal", [panel = state_.weak(), &server = services_.server,
                                         request = plannerGoalRequest(state_.selectedLLMGoal.get(),
                                                                      state_.testQuery.get())](
                                            const platform::CancellationToken& token) {
        // The captured request is const inside the lambda; a copy is needed to attach the task's
        // cancellation token.
        PlannerRequest sent = request;
        sent.cancellation = token;
        auto reply = server.callPlanner(sent);
        if (!reply) {
            Logger::error("Planner goal test failed: " + reply.error().description());
            return;
        }
        postToPanel(panel, [text = reply->code](TestingViewState& state) { state.testingCode.set(text); });
    });
}

} // namespace kv::app
