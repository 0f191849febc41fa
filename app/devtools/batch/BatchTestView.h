#pragma once
// The batch code-generation test panel of internal users. "Reload" loads the stored examples;
// picking one puts its code into the editor; "Run" empties the tab's conversation and runs the
// editor's program in the tab in the background, showing the query above the tab's chat;
// "codeGen (S0)" replaces the editor's text with the code the single-agent planner writes for the
// query; "Update code" stores the editor's text as the example's code. The panel compares nothing
// itself: the user judges the run in the chat.
//
// The requests and runs go to the panel's own work queue and come back to the main thread; a panel
// that goes cancels its runs and lets their threads end on their own. Main thread only.

#include "app/devtools/batch/BatchTestServices.h"
#include "app/devtools/batch/TestExample.h"
#include "platform/core/WorkQueue.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv::app {

class BatchTestView : public Gtk::Box {
public:
    // tab: the window's selected tab; it stays the panel's target while the panel lives.
    BatchTestView(BatchTestServices& services, BrowserTabPtr tab);
    ~BatchTestView() override;

    const std::vector<testExample>& testExamples() const { return testExamples_; }
    const testExample& selectedExample() const { return selectedExample_; }
    bool collapsed() const { return collapsed_; }
    std::string testingCode() const;

    void reload();
    void select(const testExample& example);
    void run();
    void codeGen();
    void updateCode();
    void showAllEntries();

private:
    // Runs work on the panel's queue, then done with its result on the main thread while the panel
    // is there.
    template <class Result>
    void inBackground(std::function<Result(const platform::CancellationToken&)> work,
                      std::function<void(Result)> done);
    void setTestingCode(const std::string& code);
    void rebuildList();
    void showExamples();
    void showConversation();

    BatchTestServices& services_;
    BrowserTabPtr tab_;
    testExample selectedExample_ = unselectedExample();
    bool collapsed_ = false;
    std::vector<testExample> testExamples_;

    Gtk::Button reload_{"Reload"};
    Gtk::Box listHolder_{Gtk::ORIENTATION_VERTICAL, 0};
    std::vector<std::unique_ptr<Gtk::Widget>> listWidgets_;
    Gtk::Button showAll_{"show all entries"};
    Gtk::Frame editorFrame_;
    Gtk::ScrolledWindow editorScroller_;
    Gtk::TextView editor_;
    // Wraps onto a second line when the side panel is narrower than the three buttons.
    Gtk::FlowBox actions_;
    Gtk::Button run_{"Run"};
    Gtk::Button codeGen_{"codeGen (S0)"};
    Gtk::Button update_{"Update code"};

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<platform::WorkQueue> work_;
};

} // namespace kv::app
