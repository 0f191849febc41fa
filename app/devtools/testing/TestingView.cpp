#include "app/devtools/testing/TestingView.h"

namespace kv::app {

// Shows the state's displayed image while isImageShown is set (defined with the rows).
class ImagePopover {};

TestingView::TestingView(TestingServices services)
    : services_(std::move(services)), state_(TestingViewState::create()),
      column_(Gtk::ORIENTATION_VERTICAL, 6) {
    set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    column_.set_margin_bottom(10);
    for (const auto slot : testingRowOrder) {
        auto row = makeRow(slot);
        column_.pack_start(*row, Gtk::PACK_SHRINK);
        rows_[slot] = std::move(row);
    }
    add(column_);
    show_all();
}

TestingView::~TestingView() = default;

std::unique_ptr<TestingRow> TestingView::makeRow(TestingRowSlot slot) {
    return std::make_unique<TestingRowPlaceholder>(*state_, services_, slot);
}

} // namespace kv::app
