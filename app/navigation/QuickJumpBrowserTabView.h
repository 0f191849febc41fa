#pragma once
// One row of the quick-jump box, 60 high: the icon (favicon only), the page title on one line taking
// the free width, the child count, a 25-wide gap and "Switch to Tab" with an arrow. The selected
// tab's row is filled, a hovered row filled at half opacity; a click anywhere on the row runs
// onSelect. Child rows are separate rows, indented by the box. Main thread only.

#include "app/navigation/TabListRows.h"

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>

namespace kv::app {

class QuickJumpBrowserTabView : public Gtk::EventBox {
public:
    static constexpr const char* switchLabel = "Switch to Tab";
    static constexpr int rowHeight = 60;

    QuickJumpBrowserTabView(const TabListRow& row, std::function<void()> onSelect);
    ~QuickJumpBrowserTabView() override;

    bool isHovered() const { return isHovered_; }
    bool isSelected() const { return selected_; }
    Gtk::Label& title() { return title_; }

private:
    void setHovered(bool hovered);

    // Cleared first on destruction: the toolkit reports the pointer leaving while the row goes.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::function<void()> onSelect_;
    bool selected_;
    bool isHovered_ = false;
    Gtk::Box line_;
    Gtk::Label title_;
};

} // namespace kv::app
