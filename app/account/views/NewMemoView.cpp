/*
 * Builds a clickable row whose press handler runs the callback given at construction, while the
 * enter and leave handlers keep the hover flag and the inner box's "hovered" style class in step
 * through one setter.
 */
#include "app/account/views/NewMemoView.h"

#include "app/ui/AccessibleNames.h"
#include "app/ui/SymbolIcons.h"

#include <gtkmm/image.h>
#include <gtkmm/label.h>

namespace kv::app {

NewMemoView::NewMemoView(std::function<void()> onNew) : onNew_(std::move(onNew)) {
    set_visible_window(true);
    add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK);
    row_.get_style_context()->add_class("kv-new-memo");
    auto& plus = *Gtk::make_managed<Gtk::Image>();
    plus.set_from_icon_name(std::string(iconNameForSymbol("plus").value_or("list-add-symbolic")),
                            Gtk::ICON_SIZE_BUTTON);
    plus.set_pixel_size(10);
    plus.set_margin_start(2);
    plus.set_margin_end(2);
    row_.pack_start(plus, Gtk::PACK_SHRINK);
    auto& text = *Gtk::make_managed<Gtk::Label>("New Memo");
    row_.pack_start(text, Gtk::PACK_SHRINK);
    add(row_);
    setAccessibleName(*this, "New Memo");
    show_all();
}

bool NewMemoView::on_button_press_event(GdkEventButton* event) {
    // GTK adds separate double and triple press events for fast clicks, and the type check drops
    // those. A double click still holds two plain presses, so it runs the callback twice.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1 && onNew_)
        onNew_();
    // Every press counts as handled, other buttons included, so none travels on to a parent
    // widget.
    return true;
}

bool NewMemoView::on_enter_notify_event(GdkEventCrossing*) {
    setHovered(true);
    return false;
}

bool NewMemoView::on_leave_notify_event(GdkEventCrossing* event) {
    // Leaving into the row's own children is not leaving the row.
    if (event->detail != GDK_NOTIFY_INFERIOR)
        setHovered(false);
    return false;
}

void NewMemoView::setHovered(bool hovered) {
    isHovered_ = hovered;
    if (hovered)
        row_.get_style_context()->add_class("hovered");
    else
        row_.get_style_context()->remove_class("hovered");
}

} // namespace kv::app
