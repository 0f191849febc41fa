#pragma once
// Row 1 of the testing panel: "Reset onboarding", "Print AppStorage", "Clear AppStorage", a
// preview of the working-monologue chat item, "Count html/atree" (the page-sensor dumps on
// standard output) and "Inspect Webview" with its popover of four page-element lines.
#include "app/devtools/testing/TestingRow.h"

#include <gtkmm/popover.h>

#include <memory>
#include <vector>

namespace kv::app {

class GeneralToolsRow : public TestingRow {
public:
    GeneralToolsRow(TestingViewState& state, TestingServices& services);
    ~GeneralToolsRow() override;

    Gtk::Popover& inspectPopover() { return inspectPopover_; }

private:
    void resetOnboarding();
    void countHtmlAndTree();
    void inspectWebview();
    void showInspectResult();

    Gtk::Popover inspectPopover_;
    Gtk::Box inspectLines_{Gtk::ORIENTATION_VERTICAL, 12};
    std::unique_ptr<Gtk::Widget> preview_;
    std::vector<sigc::connection> connections_;
};

} // namespace kv::app
