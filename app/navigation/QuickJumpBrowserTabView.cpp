/*
 * Builds one row from a TabListRow snapshot and reports hover and clicks. Text, icon, count and
 * selection are read once in the constructor, so a changed tab needs a new row, which
 * QuickJumpView makes in rebuild(). What a click does is left to the onSelect callback.
 */
#include "app/navigation/QuickJumpBrowserTabView.h"

#include "app/navigation/NavigationStyle.h"
#include "app/ui/HoverAwareView.h"

namespace kv::app {

QuickJumpBrowserTabView::QuickJumpBrowserTabView(const TabListRow& row, std::function<void()> onSelect)
    : onSelect_(std::move(onSelect)), selected_(row.selected), line_(Gtk::ORIENTATION_HORIZONTAL, 8) {
    installNavigationStyle();
    line_.get_style_context()->add_class("kv-quick-jump-row");
    line_.set_size_request(-1, rowHeight);
    // Only favicons are shown: a row whose icon is the logo or none starts with its title.
    if (row.icon == TabIcon::favicon)
        if (auto* icon = tabIconWidget(TabIcon::favicon, *row.tab))
            line_.pack_start(*icon, Gtk::PACK_SHRINK);
    title_.set_text(row.title);
    title_.set_margin_start(11);
    title_.set_xalign(0);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_single_line_mode(true);
    title_.get_style_context()->add_class("kv-tab-title");
    line_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
    if (row.childCount > 0)
        line_.pack_start(*Gtk::make_managed<Gtk::Label>(std::to_string(row.childCount)), Gtk::PACK_SHRINK);
    auto* gap = Gtk::make_managed<Gtk::Box>();
    gap->set_size_request(25, -1);
    line_.pack_start(*gap, Gtk::PACK_SHRINK);
    auto* action = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    action->pack_start(*Gtk::make_managed<Gtk::Label>(switchLabel), Gtk::PACK_SHRINK);
    auto* arrow = symbolImage("arrow.right", 11);
    arrow->get_style_context()->add_class("kv-quick-jump-arrow");
    action->pack_start(*arrow, Gtk::PACK_SHRINK);
    action->set_valign(Gtk::ALIGN_CENTER);
    action->set_margin_end(11);
    line_.pack_start(*action, Gtk::PACK_SHRINK);
    add(line_);
    // Depth 0 sits flush with the box, and each further level adds one kTabRowIndent.
    set_margin_start(row.depth * kTabRowIndent);
    // With the row height of 60 this makes a step of 65 per row.
    set_margin_bottom(5);

    set_visible_window(false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    get_accessible()->set_name(std::string(switchLabel) + ": " + row.title);
    get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
    // The handler holds its own reference to the flag, so it can still read it when a late leave
    // event arrives during destruction, and then leaves the members alone.
    trackHover(*this, [this, alive = alive_](bool hovering) {
        if (*alive)
            setHovered(hovering);
    });
    // onSelect_ is called unchecked, so the row must be built with a non-empty function.
    signal_button_press_event().connect([this](GdkEventButton* event) {
        if (event->type == GDK_BUTTON_PRESS && event->button == 1)
            onSelect_();
        return true;
    });
    setStyleClass(line_, "selected", selected_);
    show_all();
}

QuickJumpBrowserTabView::~QuickJumpBrowserTabView() {
    *alive_ = false;
}

void QuickJumpBrowserTabView::setHovered(bool hovered) {
    isHovered_ = hovered;
    // A selected row never gets the hovered class, whose later rule would replace its full fill
    // with the half-opaque one.
    setStyleClass(line_, "hovered", hovered && !selected_);
}

} // namespace kv::app
