/*
 * Starts desktop tasks from the panel and shows how they end. The enter key and both buttons lead
 * to a check of the input and then to start, which hands the task and a callback to the service.
 * The callback puts the final text into the panel's state, and the label follows that state. A
 * refused start is only logged and leaves the shown outcome as it was.
 */
#include "app/devtools/testing/DesktopTaskRow.h"

#include "app/control/controllers/DeveloperToolUtilities.h"
#include "app/devtools/testing/PanelControls.h"
#include "app/services/Logger.h"

#include <atkmm/object.h>
#include <gtkmm/comboboxtext.h>

namespace kv::app {

namespace {

// Messages "a" and "b" give the result followed by ": b"; without messages the result stands
// alone, with no colon.
std::string outcomeText(const agent::OutcomeV2& outcome) {
    const auto messages = outcome.messages();
    return std::string(agent::toString(outcome.result())) + (messages.empty() ? "" : ": " + messages.back());
}

} // namespace

DesktopTaskRow::DesktopTaskRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services) {
    auto& instruction =
        addBoundEntry(*this, state_.desktopInstruction, "Desktop task", "Task on the desktop");
    instruction.signal_activate().connect([this] { runDesktopTask(); });
    auto* loops = Gtk::make_managed<Gtk::ComboBoxText>();
    // Each name serves as both id and shown text, so the state can keep the active id as it is.
    for (const char* loop : {"Orvane0", "Orvane"})
        loops->append(loop, loop);
    // Selected before the change handler is connected, so this first choice is not written back to
    // the state. A stored name that matches neither entry leaves the box without a selection.
    loops->set_active_id(state_.desktopAgentType.get());
    loops->get_accessible()->set_name("Desktop agent");
    loops->signal_changed().connect([this, loops] { state_.desktopAgentType.set(loops->get_active_id()); });
    pack_start(*loops, Gtk::PACK_SHRINK);
    addButton("Run on desktop", [this] { runDesktopTask(); });
    addButton("Debug run on desktop", [this] { debugRunOnDesktop(); });
    outcome_.set_text(state_.desktopOutcome.get());
    outcome_.get_accessible()->set_name("Desktop task outcome");
    outcomeShown_ =
        state_.desktopOutcome.changed().connect([this](const std::string& text) { outcome_.set_text(text); });
    pack_start(outcome_, Gtk::PACK_SHRINK);
}

void DesktopTaskRow::runDesktopTask() {
    const auto type = desktopAgentType(state_.desktopAgentType.get());
    const std::string instruction = state_.desktopInstruction.get();
    // The type is empty when the stored name has no matching loop, which refuses the task like a
    // missing instruction does.
    if (!services_.runDesktopTask || !type || instruction.empty()) {
        Logger::error("Desktop task: no instruction, loop or runner");
        return;
    }
    start({.instruction = instruction, .agentType = *type});
}

void DesktopTaskRow::debugRunOnDesktop() {
    const std::string program = state_.testingCode.get();
    if (!services_.runDesktopTask || program.empty()) {
        Logger::error("Debug run: no program or runner");
        return;
    }
    // Typographic quotes, as an editor may make them, run as plain ones.
    start({.instruction = normalizeQuotes(program), .form = DesktopTaskForm::debugProgram});
}

void DesktopTaskRow::start(DesktopTask task) {
    // Set before the runner is called, so a callback that comes at once is not overwritten by
    // "Running".
    state_.desktopOutcome.set("Running");
    services_.runDesktopTask(std::move(task),
                             [panel = state_.weak()](std::shared_ptr<agent::OutcomeV2> outcome) {
                                 // The text is made here, so the posted change carries a plain
                                 // string and not the shared outcome.
                                 postToPanel(panel, [text = outcomeText(*outcome)](TestingViewState& state) {
                                     state.desktopOutcome.set(text);
                                 });
                             });
}

} // namespace kv::app
