/*
 * Lets a developer press a page element by concept and read what came of it. The button starts a
 * task that presses through the tab's controllers and posts the result to the panel's state. The
 * labels are not written by the task: showResult fills them from the state when one of three
 * watched values changes. A run that finds no tab, no ready accessibility or no outcome posts
 * nothing, so the earlier result stays.
 */
#include "app/devtools/testing/AccessibilityClickRow.h"

#include "agent/Core/OutcomeV2.h"
#include "app/devtools/testing/PanelControls.h"
#include "app/devtools/testing/PanelSensors.h"
#include "app/services/Logger.h"

namespace kv::app {
namespace {

// Breaks go between lines only: {"a", "b"} gives "a", a break and "b", and an empty list gives an
// empty text.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\n" : "") + lines[i];
    return out;
}

// The value label belongs to the caller and is only packed here; the title and the line are
// managed, so their containers delete them.
Gtk::Box& resultLine(Gtk::Box& block, const char* title, Gtk::Label& value) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    line->pack_start(*Gtk::make_managed<Gtk::Label>(title), Gtk::PACK_SHRINK);
    value.set_xalign(0);
    value.set_selectable(true);
    line->pack_start(value, Gtk::PACK_SHRINK);
    block.pack_start(*line, Gtk::PACK_SHRINK);
    return *line;
}

} // namespace

AccessibilityClickRow::AccessibilityClickRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services, Gtk::ORIENTATION_VERTICAL), controls_(Gtk::ORIENTATION_HORIZONTAL, 6),
      result_(Gtk::ORIENTATION_VERTICAL, 2) {
    addText(controls_, "Concept for AX click");
    addBoundEntry(controls_, state_.AXClickConcept, "Concept for AX click");
    addIconButton(controls_, "Run", "play", [this] { runAXClickTest(); });
    pack_start(controls_, Gtk::PACK_SHRINK);

    result_.set_halign(Gtk::ALIGN_START);
    resultLine(result_, "AX click outcome:", outcome_);
    resultLine(result_, "AX click log:", log_);
    // Keeps a show-all on the panel from revealing the block before a run. The flag also stops
    // show_all on the block itself, so its children are shown on their own.
    result_.set_no_show_all(true);
    result_.show_all_children();
    pack_start(result_, Gtk::PACK_SHRINK);
    stateConnections_.push_back(state_.ranAXClick.changed().connect([this](bool) { showResult(); }));
    stateConnections_.push_back(
        state_.axClickOutcome.changed().connect([this](agent::OutcomeType) { showResult(); }));
    stateConnections_.push_back(
        state_.axClickLog.changed().connect([this](const std::vector<std::string>&) { showResult(); }));
    showResult();
}

// The handlers hold a bare pointer to this row, so they are cut before the labels they write are
// destroyed.
AccessibilityClickRow::~AccessibilityClickRow() {
    for (auto& connection : stateConnections_)
        connection.disconnect();
}

void AccessibilityClickRow::showResult() {
    outcome_.set_text(std::string(caseName(state_.axClickOutcome.get())));
    log_.set_text(joinedLines(state_.axClickLog.get()));
    result_.set_visible(state_.ranAXClick.get());
}

void AccessibilityClickRow::runAXClickTest() {
    // Target and concept are taken at the click, so later typing does not change a running press,
    // and the task does not need the row itself.
    services_.startTask(
        "AX click", [target = panelTarget(state_, services_),
                     conceptText = state_.AXClickConcept.get()](const platform::CancellationToken&) {
            auto tab = target.liveTab();
            if (!tab)
                return;
            if (!target.accessibilityReady())
                return;
            auto controllers = panelControllers(target, tab);
            auto outcome = controllers ? controllers->ax->press(ClickTarget{conceptText}) : nullptr;
            if (!outcome)
                return;
            postToPanel(target.panel,
                        [result = outcome->result(), messages = outcome->messages()](TestingViewState& s) {
                            s.axClickOutcome.set(result);
                            s.axClickLog.set(messages);
                        });
            Logger::debug("AX click outcome: " + std::string(caseName(outcome->result())) + " " +
                          joinedLines(outcome->messages()));
        });
    // Set without waiting for the task, so the block can appear with the stored outcome and log
    // before the press has finished.
    state_.ranAXClick.set(true);
}

} // namespace kv::app
