/*
 * Builds the icon and label row once, then lets the setters fill it, so construction and later
 * changes take the same path. options_ holds the current symbol and text, from which the
 * accessible name is derived. Hover changes only the row's opacity, so the layout stays put.
 */
#include "app/ui/SmallGhostButton.h"

#include "app/ui/HoverAwareView.h"
#include "app/ui/SymbolIcons.h"

namespace kv::app {

SmallGhostButton::SmallGhostButton(Options options) : options_(std::move(options)) {
    get_style_context()->add_class("kv-small-ghost");
    set_relief(Gtk::RELIEF_NONE);
    set_focus_on_click(false);

    // The icon cell comes to 16 + 3 + 3 = 22 pixels each way.
    icon_.set_pixel_size(iconSide);
    icon_.set_size_request(iconSide, iconSide);
    icon_.set_margin_start(iconPadding);
    icon_.set_margin_end(iconPadding);
    icon_.set_margin_top(iconPadding);
    icon_.set_margin_bottom(iconPadding);
    row_.set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(icon_, Gtk::PACK_SHRINK);
    label_.set_selectable(false);
    label_.set_line_wrap(false);
    label_.set_ellipsize(Pango::ELLIPSIZE_NONE);
    label_.set_margin_end(3);
    label_.set_margin_bottom(1);
    label_.set_valign(Gtk::ALIGN_CENTER);
    // Keeps show_all, here or on a parent window, from revealing an empty label; setText alone
    // decides its visibility.
    label_.set_no_show_all();
    row_.pack_start(label_, Gtk::PACK_SHRINK);
    row_.set_opacity(restingOpacity);
    add(row_);
    row_.show_all();

    setSystemImageName(options_.systemImageName);
    setText(options_.text);
    trackHover(*this, [this](bool hovering) { setHovered(hovering); });
}

void SmallGhostButton::setSystemImageName(const std::string& name) {
    options_.systemImageName = name;
    icon_.set_from_icon_name(std::string(iconNameForSymbol(name).value_or("image-missing")),
                             Gtk::ICON_SIZE_BUTTON);
    icon_.set_pixel_size(iconSide);
}

void SmallGhostButton::setText(const std::optional<std::string>& text) {
    options_.text = text;
    label_.set_text(text.value_or(""));
    label_.set_visible(text && !text->empty());
    // Must follow the store into options_.text, which rename reads.
    rename();
}

void SmallGhostButton::rename() {
    setAccessibleName(
        *this, accessibleName({options_.text.value_or(""), options_.tip.value_or(""), options_.fixedName}));
}

const std::string& SmallGhostButton::tip() const {
    // Static, so the returned reference stays valid when there is no tip.
    static const std::string none;
    return options_.tip ? *options_.tip : none;
}

void SmallGhostButton::setHovered(bool hovered) {
    hovered_ = hovered;
    row_.set_opacity(hovered ? 1.0 : restingOpacity);
}

void SmallGhostButton::on_clicked() {
    Gtk::Button::on_clicked();
    // An empty std::function would throw when called, so a button without an action just does
    // nothing.
    if (options_.action)
        options_.action();
}

} // namespace kv::app
