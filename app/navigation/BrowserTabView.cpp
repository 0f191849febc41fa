/*
 * Builds one tab row and keeps it in step with its tab and the pointer. The constructor nests the
 * widgets, connects clicks to the given actions and ends with a first update. Later updates
 * compare the new row with the stored one and touch only the differences. Pointer reports from the
 * row and its parts meet in pointerMoved, which derives the hover states from them; update applies
 * those states again where selection or children change what they look like.
 */
#include "app/navigation/BrowserTabView.h"

#include "app/navigation/NavigationStyle.h"
#include "app/ui/HoverAwareView.h"

#include <utility>

namespace kv::app {
namespace {

// Room kept free at the end of the line: the close button lies in an overlay and takes no space
// there itself, so title and badge would otherwise run beneath it.
constexpr int kCloseReserve = 25;

void flatButton(Gtk::Button& button, const char* styleClass) {
    button.set_relief(Gtk::RELIEF_NONE);
    // A click on a row's button leaves the keyboard focus where it was.
    button.set_focus_on_click(false);
    button.get_style_context()->add_class(styleClass);
    button.set_valign(Gtk::ALIGN_CENTER);
}

} // namespace

// All four actions must be set: they are called without a check, and an empty std::function
// throws.
BrowserTabView::BrowserTabView(const TabListRow& row, BrowserTabViewActions actions)
    : actions_(std::move(actions)), row_(row), edge_(Gtk::ORIENTATION_HORIZONTAL),
      line_(Gtk::ORIENTATION_HORIZONTAL, 8), iconSlot_(Gtk::ORIENTATION_HORIZONTAL), clear_("clear") {
    installNavigationStyle();
    edge_.get_style_context()->add_class("kv-tab-edge");
    fill_.get_style_context()->add_class("kv-tab-row");
    line_.set_margin_start(10);
    line_.set_margin_end(10);
    line_.set_margin_top(10);
    line_.set_margin_bottom(10);
    // The gradient edge shows in this strip of the selected row.
    stack_.set_margin_start(2);

    flatButton(fold_, "kv-tab-fold");
    fold_.get_accessible()->set_name("Fold");
    fold_.signal_clicked().connect([this] { actions_.onToggleFold(); });
    line_.pack_start(fold_, Gtk::PACK_SHRINK);
    line_.pack_start(iconSlot_, Gtk::PACK_SHRINK);
    title_.set_xalign(0);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_single_line_mode(true);
    title_.get_style_context()->add_class("kv-tab-title");
    line_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);

    // Without a visible window the badge still catches the pointer but paints no background of its
    // own.
    badge_.set_visible_window(false);
    badge_.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    flatButton(clear_, "kv-tab-clear");
    clear_.signal_clicked().connect([this] { actions_.onClearChildren(); });
    badgeStack_.add(clear_);
    count_.set_halign(Gtk::ALIGN_CENTER);
    count_.set_valign(Gtk::ALIGN_CENTER);
    badgeStack_.add_overlay(count_);
    // The count takes no pointer: clicks and hovering reach "clear" beneath it.
    badgeStack_.set_overlay_pass_through(count_, true);
    badge_.add(badgeStack_);
    // The handler holds its own copy of the shared flag, so it can still read it when the row is
    // being destroyed and must not be touched.
    trackHover(badge_, [this, alive = alive_](bool hovering) {
        if (*alive)
            pointerMoved(&PointerInside::badge, hovering);
    });
    trackHover(clear_, [this, alive = alive_](bool hovering) {
        if (*alive)
            pointerMoved(&PointerInside::clear, hovering);
    });
    line_.pack_start(badge_, Gtk::PACK_SHRINK);

    spacer_.set_size_request(kCloseReserve, -1);
    line_.pack_start(spacer_, Gtk::PACK_SHRINK);
    fill_.pack_start(line_, Gtk::PACK_EXPAND_WIDGET);
    stack_.add(fill_);

    flatButton(close_, "kv-tab-close");
    close_.set_image(*symbolImage("xmark", 8));
    close_.set_halign(Gtk::ALIGN_END);
    close_.set_margin_end(14);
    close_.get_accessible()->set_name("Close tab");
    close_.set_opacity(0);
    close_.signal_clicked().connect([this] { actions_.onClose(); });
    trackHover(close_, [this, alive = alive_](bool hovering) {
        if (*alive)
            pointerMoved(&PointerInside::close, hovering);
    });
    stack_.add_overlay(close_);
    edge_.pack_start(stack_, Gtk::PACK_EXPAND_WIDGET);
    add(edge_);

    set_visible_window(false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    trackHover(*this, [this, alive = alive_](bool hovering) {
        if (*alive)
            pointerMoved(&PointerInside::row, hovering);
    });
    trackHover(fold_, [this, alive = alive_](bool hovering) {
        if (*alive)
            pointerMoved(&PointerInside::fold, hovering);
    });
    // A double click also sends a GDK_2BUTTON_PRESS event, which is ignored, as its two plain
    // presses have each selected the tab. Returning true keeps the press from reaching the
    // containers around the row.
    signal_button_press_event().connect([this](GdkEventButton* event) {
        if (event->type == GDK_BUTTON_PRESS && event->button == 1)
            actions_.onSelect();
        return true;
    });
    // The order matters: show_all skips a widget marked no-show-all together with its children, so
    // marking the badge first would leave its contents hidden even after the badge is shown.
    // Afterwards the mark keeps an outer show_all from revealing what update has hidden.
    show_all();
    for (auto* hidden : std::initializer_list<Gtk::Widget*>{&fold_, &badge_})
        hidden->set_no_show_all(true);
    // row_ already equals row here, so comparing would find no change; updated_, still false,
    // makes this first pass apply everything.
    update(row);
}

BrowserTabView::~BrowserTabView() {
    *alive_ = false;
}

void BrowserTabView::update(const TabListRow& row) {
    // Only what changed is touched: every widget change restyles and relayouts the row.
    const bool first = !updated_;
    updated_ = true;
    // The new row is stored before anything is applied, because setHovered reads the selection
    // from row_.
    const TabListRow before = std::exchange(row_, row);
    if (first || before.childCount != row.childCount || before.folded != row.folded) {
        fold_.set_visible(row.childCount > 0);
        fold_.set_image(*symbolImage(row.folded ? "chevron.right" : "chevron.down", 16));
        badge_.set_visible(row.childCount > 0);
        count_.set_text(std::to_string(row.childCount));
        // Going from three children to none under the pointer ends the "clear" state; while
        // children remain, it is kept.
        setBadgeHovered(isChildrenNumberHovered_ && row.childCount > 0);
    }
    // arrow_ also records whether the arrow is in the line, so updates with an unchanged flag
    // neither add a second one nor restart it.
    if (row.agentIsRunning && !arrow_) {
        arrow_ = symbolImage("arrow.triangle.2.circlepath", 16);
        arrow_->get_style_context()->add_class("kv-agent-arrow");
        arrow_->get_accessible()->set_name("Agent running");
        line_.pack_start(*arrow_, Gtk::PACK_SHRINK);
        // Position 1 is right after the fold control and before the icon slot.
        line_.reorder_child(*arrow_, 1);
        arrow_->show();
    } else if (!row.agentIsRunning && arrow_) {
        // Taken off screen: its turning stops with it.
        line_.remove(*arrow_);
        arrow_ = nullptr;
    }
    // Called every time, since the favicon address is read from the tab itself and comparing the
    // two rows would not reveal its change; showIcon has its own check.
    showIcon(row);
    if (first || before.title != row.title) {
        title_.set_text(row.title);
        get_accessible()->set_name(row.title);
        // Tells the rows' buttons apart for accessibility clients.
        close_.get_accessible()->set_description("Close tab: " + row.title);
        clear_.get_accessible()->set_description("Close the sub-tabs of " + row.title);
    }
    if (first || before.selected != row.selected) {
        setStyleClass(edge_, "selected", row.selected);
        setStyleClass(fill_, "selected", row.selected);
        // Selection suppresses the hover fill, so it is worked out again: a row deselected under
        // the pointer gets it back.
        setHovered(isHovered_);
    }
    // BrowserTabsView reads this margin to tell top-level rows, whose margin is 0, from child
    // rows.
    if (first || before.depth != row.depth)
        set_margin_start(row.depth * kTabRowIndent);
}

void BrowserTabView::showIcon(const TabListRow& row) {
    const auto favicon = row.tab->faviconUrl.get();
    // The address counts only while the favicon is what is shown; under any other icon a new
    // address rebuilds nothing.
    if (row.icon == shownIcon_ && (row.icon != TabIcon::favicon || favicon == shownFavicon_))
        return;
    for (auto* child : iconSlot_.get_children())
        iconSlot_.remove(*child);
    shownIcon_ = row.icon;
    shownFavicon_ = favicon;
    if (auto* icon = tabIconWidget(row.icon, *row.tab)) {
        iconSlot_.pack_start(*icon, Gtk::PACK_SHRINK);
        icon->show_all();
    }
    // A hidden slot takes neither width nor the line's spacing, so the title moves up.
    iconSlot_.set_visible(row.icon != TabIcon::none);
}

void BrowserTabView::pointerMoved(bool PointerInside::*part, bool inside) {
    pointer_.*part = inside;
    const auto& p = pointer_;
    isXmarkHovered_ = p.close;
    // Any one part is enough: with the pointer on the close button alone, close is true and the
    // row stays hovered, which keeps that button visible.
    setHovered(p.row || p.fold || p.badge || p.clear || p.close);
    // The "clear" button lies inside the badge with a window of its own, so either one counts as
    // the badge.
    setBadgeHovered((p.badge || p.clear) && row_.childCount > 0);
}

// Also called by update with the unchanged state, so it must stay harmless to repeat.
void BrowserTabView::setHovered(bool hovered) {
    isHovered_ = hovered;
    setStyleClass(fill_, "hovered", hovered && !row_.selected);
    close_.set_opacity(hovered ? 1 : 0);
    if (!hovered)
        isXmarkHovered_ = false;
}

void BrowserTabView::setBadgeHovered(bool hovered) {
    isChildrenNumberHovered_ = hovered;
    // The opacities are always opposite, so the count and "clear" never show together.
    count_.set_opacity(hovered ? 0 : 1);
    clear_.set_opacity(hovered ? 1 : 0);
}

std::string BrowserTabView::badgeText() const {
    if (row_.childCount == 0)
        return "";
    return isChildrenNumberHovered_ ? "clear" : std::to_string(row_.childCount);
}

} // namespace kv::app
