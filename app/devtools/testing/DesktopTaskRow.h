#pragma once
// The desktop-task row: an instruction, the loop that runs it ("Orvane0", the desktop planner
// runner, or "Orvane", the graph-search agent) and "Run on desktop", which hands the task to the
// shared agent on the whole desktop; "Debug run on desktop" runs the script editor's text as an
// action program in a debug run of the shared agent, which keeps each step's outcome with the
// screen in a numbered result file. The outcome's result and last message show beside them.

#include "app/devtools/testing/TestingRow.h"

#include <gtkmm/label.h>

namespace kv::app {

class DesktopTaskRow : public TestingRow {
public:
    DesktopTaskRow(TestingViewState& state, TestingServices& services);
    ~DesktopTaskRow() override { outcomeShown_.disconnect(); }

private:
    void runDesktopTask();
    void debugRunOnDesktop();
    void start(DesktopTask task);

    Gtk::Label outcome_;
    sigc::connection outcomeShown_;
};

} // namespace kv::app
