#pragma once
// The desktop-task row: an instruction, the loop that runs it ("Orvane0", the desktop planner
// runner, or "Orvane", the graph-search agent) and "Run on desktop", which hands the task to the
// shared agent on the whole desktop; the outcome's result and last message show beside it.

#include "app/devtools/testing/TestingRow.h"

#include <gtkmm/label.h>

namespace kv::app {

class DesktopTaskRow : public TestingRow {
public:
    DesktopTaskRow(TestingViewState& state, TestingServices& services);
    ~DesktopTaskRow() override { outcomeShown_.disconnect(); }

private:
    void runDesktopTask();

    Gtk::Label outcome_;
    sigc::connection outcomeShown_;
};

} // namespace kv::app
