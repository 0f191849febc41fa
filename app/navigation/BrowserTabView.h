#pragma once
// One row of the tab list: fold control (tabs with children), the turning agent arrow while an
// agent runs, the icon, the title, the child-count badge that reads "clear" under the pointer, and
// the close button under the pointer over the reserved space at the trailing end. The selected row
// is filled and carries the brand gradient along its leading edge; a hovered row is filled at half
// opacity. The list (BrowserTabsView) indents child rows and feeds each row its current state;
// a row keeps its hover states across updates.
//
// The close and "clear" buttons stay mapped all the time and are only see-through (opacity 0)
// away from the pointer: a button mapped under a pointer that has not moved never hears it enter
// and drops the click, and accessibility clients find only mapped widgets. Main thread only.

#include "app/navigation/TabListRows.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>

namespace kv::app {

struct BrowserTabViewActions {
    std::function<void()> onSelect;
    std::function<void()> onClose;
    std::function<void()> onToggleFold;
    std::function<void()> onClearChildren;
};

class BrowserTabView : public Gtk::EventBox {
public:
    BrowserTabView(const TabListRow& row, BrowserTabViewActions actions);
    ~BrowserTabView() override;

    // Shows the row's current state.
    void update(const TabListRow& row);

    bool isHovered() const { return isHovered_; }
    bool isXmarkHovered() const { return isXmarkHovered_; }
    bool isChildrenNumberHovered() const { return isChildrenNumberHovered_; }
    // What the badge shows: the child count, "clear", or "" without children.
    std::string badgeText() const;
    // Whether the close button can be seen (it is always there to be clicked).
    bool closeShown() const { return close_.get_opacity() > 0; }
    bool clearShown() const { return clear_.get_opacity() > 0; }
    bool arrowShown() const { return arrow_ && arrow_->get_visible(); }
    Gtk::Label& title() { return title_; }
    Gtk::Button& closeButton() { return close_; }
    Gtk::Button& clearButton() { return clear_; }

private:
    // Which of the row's input windows hold the pointer. The buttons and the badge have windows of
    // their own over the row's, so the row counts as hovered while any of them holds it.
    struct PointerInside {
        bool row = false, fold = false, badge = false, clear = false, close = false;
    };
    void pointerMoved(bool PointerInside::*part, bool inside);
    void setHovered(bool hovered);
    void setBadgeHovered(bool hovered);
    void showIcon(const TabListRow& row);

    // Cleared first on destruction: the toolkit reports the pointer leaving while the row goes.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    BrowserTabViewActions actions_;
    TabListRow row_;
    bool updated_ = false;
    bool isHovered_ = false;
    bool isXmarkHovered_ = false;
    bool isChildrenNumberHovered_ = false;
    PointerInside pointer_;

    Gtk::Box edge_;
    Gtk::Overlay stack_;
    Gtk::Box fill_; // the row's fill; boxes paint their background inside their border only
    Gtk::Box line_;
    Gtk::Button fold_;
    Gtk::Widget* arrow_ = nullptr;
    Gtk::Box iconSlot_;
    TabIcon shownIcon_ = TabIcon::none;
    std::optional<std::string> shownFavicon_;
    Gtk::Label title_;
    Gtk::EventBox badge_;
    Gtk::Overlay badgeStack_; // "clear" sizes the badge; the count lies over it
    Gtk::Label count_;
    Gtk::Button clear_;
    Gtk::Box spacer_;
    Gtk::Button close_;
};

} // namespace kv::app
