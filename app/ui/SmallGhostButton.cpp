#include "app/ui/SmallGhostButton.h"

#include "app/ui/HoverAwareView.h"
#include "app/ui/SymbolIcons.h"

#include <gtkmm/label.h>

namespace kv::app {

SmallGhostButton::SmallGhostButton(Options options) : options_(std::move(options)) {
    get_style_context()->add_class("kv-small-ghost");
    set_relief(Gtk::RELIEF_NONE);
    set_focus_on_click(false);

    icon_.set_from_icon_name(
        std::string(iconNameForSymbol(options_.systemImageName).value_or("image-missing")),
        Gtk::ICON_SIZE_BUTTON);
    icon_.set_pixel_size(iconSide);
    icon_.set_size_request(iconSide, iconSide);
    icon_.set_margin_start(iconPadding);
    icon_.set_margin_end(iconPadding);
    icon_.set_margin_top(iconPadding);
    icon_.set_margin_bottom(iconPadding);
    row_.set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(icon_, Gtk::PACK_SHRINK);
    if (options_.text) {
        auto* label = Gtk::make_managed<Gtk::Label>(*options_.text);
        label->set_selectable(false);
        label->set_line_wrap(false);
        label->set_ellipsize(Pango::ELLIPSIZE_NONE);
        label->set_margin_end(3);
        label->set_margin_bottom(1);
        label->set_valign(Gtk::ALIGN_CENTER);
        row_.pack_start(*label, Gtk::PACK_SHRINK);
    }
    row_.set_opacity(restingOpacity);
    add(row_);
    row_.show_all();

    trackHover(*this, [this](bool hovering) { setHovered(hovering); });
    setAccessibleName(
        *this, accessibleName({options_.text.value_or(""), options_.tip.value_or(""), options_.fixedName}));
}

const std::string& SmallGhostButton::tip() const {
    static const std::string none;
    return options_.tip ? *options_.tip : none;
}

void SmallGhostButton::setHovered(bool hovered) {
    hovered_ = hovered;
    row_.set_opacity(hovered ? 1.0 : restingOpacity);
}

void SmallGhostButton::on_clicked() {
    Gtk::Button::on_clicked();
    if (options_.action)
        options_.action();
}

} // namespace kv::app
