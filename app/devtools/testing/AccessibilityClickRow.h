#pragma once
// The accessibility click row: a concept ("Concept for AX click") pressed through the tab's
// accessibility controller. From the first run on, the block below the row shows the last finished
// press's outcome (its case name) and log.

#include "app/devtools/testing/TestingRow.h"

#include <gtkmm/label.h>

namespace kv::app {

class AccessibilityClickRow : public TestingRow {
public:
    AccessibilityClickRow(TestingViewState& state, TestingServices& services);
    ~AccessibilityClickRow() override;

private:
    void runAXClickTest();
    void showResult();

    Gtk::Box controls_;
    Gtk::Box result_;
    Gtk::Label outcome_;
    Gtk::Label log_;
    std::vector<sigc::connection> stateConnections_;
};

} // namespace kv::app
