/*
 * Gives the panel's rows their shared layout and their way of adding buttons, and turns a slot
 * into its display name. A concrete row derives from TestingRow and packs its controls in its
 * constructor; the placeholder does the same with one dimmed label taken from toString.
 */
#include "app/devtools/testing/TestingRow.h"

#include <gtkmm/label.h>

namespace kv::app {

std::string_view toString(TestingRowSlot slot) {
    // Without a default case, compilers that check enum switches can report a slot that has no
    // name. The empty string after the switch is reached only by a value with no case.
    switch (slot) {
    case TestingRowSlot::generalTools:
        return "General tools";
    case TestingRowSlot::scriptEditor:
        return "Script editor";
    case TestingRowSlot::scriptRunners:
        return "Script runners";
    case TestingRowSlot::elementDump:
        return "Element dump";
    case TestingRowSlot::imageTests:
        return "Screenshot, OCR and proxy chat";
    case TestingRowSlot::hiddenElements:
        return "Hidden and duplicate elements";
    case TestingRowSlot::setOfMarks:
        return "Set-of-marks";
    case TestingRowSlot::plannerGoal:
        return "Planner goal";
    case TestingRowSlot::modelChat:
        return "Model chat";
    case TestingRowSlot::accessibilityClick:
        return "Accessibility click";
    case TestingRowSlot::pageScriptClick:
        return "Page-script click";
    case TestingRowSlot::subtabs:
        return "Sub-tabs";
    case TestingRowSlot::saveSubtabScreenshots:
        return "Save screenshot to desktop";
    case TestingRowSlot::desktopTask:
        return "Desktop task";
    }
    return "";
}

TestingRow::TestingRow(TestingViewState& state, TestingServices& services, Gtk::Orientation orientation)
    : Gtk::Box(orientation, 6), state_(state), services_(services) {
    set_valign(Gtk::ALIGN_CENTER);
    // A narrow side panel scrolls sideways: rows start at its leading edge.
    set_halign(Gtk::ALIGN_START);
    set_margin_start(10);
}

Gtk::Button& TestingRow::addButton(const std::string& label, std::function<void()> action) {
    // A managed widget belongs to the container it is packed into, so the returned reference holds
    // only while the button lives in this row. Callers must not delete it.
    auto* button = Gtk::make_managed<Gtk::Button>(label);
    button->signal_clicked().connect(std::move(action));
    pack_start(*button, Gtk::PACK_SHRINK);
    return *button;
}

TestingRowPlaceholder::TestingRowPlaceholder(TestingViewState& state, TestingServices& services,
                                             TestingRowSlot slot)
    : TestingRow(state, services) {
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(toString(slot)));
    label->get_style_context()->add_class("dim-label");
    pack_start(*label, Gtk::PACK_SHRINK);
}

} // namespace kv::app
