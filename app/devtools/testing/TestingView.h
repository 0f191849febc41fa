#pragma once
// The developer testing panel beside the browser: one scrolled column of test rows (TestingRow.h)
// over one state, with the image popover anchored to the screenshot row. Each row's control runs
// its test on the window's selected tab as the panel found it at creation.
//
// The panel starts from the state's initial values each time it is made. Main thread only.
#include "app/devtools/testing/TestingRow.h"
#include "app/devtools/testing/TestingServices.h"
#include "app/devtools/testing/TestingViewState.h"

#include <gtkmm/box.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>

#include <map>
#include <memory>
#include <vector>

namespace kv::app {

class ImagePopover;

class TestingView : public Gtk::ScrolledWindow {
public:
    explicit TestingView(TestingServices services);
    ~TestingView() override;

    TestingViewState& state() { return *state_; }
    TestingServices& services() { return services_; }
    // The row in the slot (a placeholder for a row not built yet).
    TestingRow& row(TestingRowSlot slot) { return *rows_.at(slot); }
    ImagePopover& imagePopover() { return *imagePopover_; }

private:
    std::unique_ptr<TestingRow> makeRow(TestingRowSlot slot);

    TestingServices services_;
    std::shared_ptr<TestingViewState> state_;
    Gtk::Box column_;
    Gtk::Box spacer_;
    std::map<TestingRowSlot, std::unique_ptr<TestingRow>> rows_;
    std::unique_ptr<ImagePopover> imagePopover_;
};

} // namespace kv::app
