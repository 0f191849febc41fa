#pragma once
// Row 2 of the testing panel: the multi-line editor of `testingCode` with JavaScript highlighting,
// padded and outlined in gray. Typing writes the state; a test writing the state (a model reply)
// replaces the editor's text.
#include "app/devtools/testing/TestingRow.h"

#include <gtkmm/frame.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

typedef struct _GtkSourceBuffer GtkSourceBuffer;

namespace kv::app {

class ScriptEditorRow : public TestingRow {
public:
    ScriptEditorRow(TestingViewState& state, TestingServices& services);
    ~ScriptEditorRow() override;

    // The editor's text view (a source view), for tests that type into it.
    Gtk::TextView& editor() { return *editor_; }

private:
    void followState(const std::string& code);

    Gtk::Frame frame_;
    Gtk::ScrolledWindow scroller_;
    Gtk::TextView* editor_ = nullptr; // the source view, owned by the scroller
    bool writing_ = false;            // the editor is copying its text into the state
    std::vector<sigc::connection> connections_;
};

} // namespace kv::app
