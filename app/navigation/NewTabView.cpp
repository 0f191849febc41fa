/*
 * Builds the row as an event box around a styled line with a plus and a label, and turns pointer
 * events into a fill or a new tab. Hover reports pass through setHovered, which keeps the flag and
 * the style class in step; a press goes straight to openNewTab.
 */
#include "app/navigation/NewTabView.h"

#include "app/navigation/NavigationStyle.h"
#include "app/navigation/TabListActions.h"
#include "app/ui/HoverAwareView.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

namespace kv::app {

NewTabView::NewTabView(std::shared_ptr<Browser> browser, bool isHovered)
    : browser_(std::move(browser)), isHovered_(isHovered) {
    installNavigationStyle();
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->get_style_context()->add_class("kv-new-tab");
    auto* plus = symbolImage("plus", 10);
    // The row's padding (10, and 2 more on the leading side inside the fill) as margins: boxes
    // paint their background inside their border only.
    plus->set_margin_start(14);
    plus->set_margin_end(2);
    plus->set_margin_top(12);
    plus->set_margin_bottom(12);
    row->pack_start(*plus, Gtk::PACK_SHRINK);
    auto* text = Gtk::make_managed<Gtk::Label>(label);
    text->set_xalign(0);
    text->set_margin_end(10);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    add(*row);
    // Without a visible window the event box paints no background of its own behind the line's
    // rounded corners.
    set_visible_window(false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    get_accessible()->set_name(label);
    get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
    trackHover(*this, [this, alive = alive_](bool hovering) {
        if (*alive)
            setHovered(hovering);
    });
    signal_button_press_event().connect([this](GdkEventButton* event) {
        // GDK reports a double click as two plain presses plus a GDK_2BUTTON_PRESS; the type check
        // ignores the extra one.
        if (event->type == GDK_BUTTON_PRESS && event->button == 1)
            openNewTab(*browser_);
        return true;
    });
    // Runs after add(), because setHovered styles the child and finds none before that.
    setHovered(isHovered_);
    show_all();
}

NewTabView::~NewTabView() {
    *alive_ = false;
}

void NewTabView::setHovered(bool hovered) {
    isHovered_ = hovered;
    if (auto* row = get_child())
        setStyleClass(*row, "hovered", hovered);
}

} // namespace kv::app
