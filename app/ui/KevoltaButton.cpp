/*
 * Builds the button's row once, in the constructor, and afterwards changes only its "selected"
 * style class. The image alignment decides whether the images are packed before or after the
 * label. Clicks go on to the action given in the options.
 */
#include "app/ui/KevoltaButton.h"

#include "app/ui/RemoteImageView.h"
#include "app/ui/SymbolIcons.h"

#include <gdkmm/pixbuf.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

namespace kv::app {

KevoltaButton::KevoltaButton(Options options) : options_(std::move(options)) {
    auto style = get_style_context();
    style->add_class("kv-button");
    style->add_class(options_.style == Style::ghost ? "ghost" : "toolbar");
    style->add_class(options_.size == Size::small ? "small" : "big");
    set_relief(Gtk::RELIEF_NONE);
    set_focus_on_click(false);

    row_.set_valign(Gtk::ALIGN_CENTER);
    row_.set_halign(Gtk::ALIGN_CENTER);
    // addImages() appends to the row, so calling it before or after the label is packed is what
    // sets the side.
    if (options_.imageAlignment == ImageAlignment::leading)
        addImages();
    if (!options_.text.empty()) {
        auto* label = Gtk::make_managed<Gtk::Label>(options_.text);
        label->set_selectable(false);
        label->set_line_wrap(false);
        label->set_ellipsize(Pango::ELLIPSIZE_NONE);
        row_.pack_start(*label, Gtk::PACK_SHRINK);
    }
    if (options_.imageAlignment == ImageAlignment::trailing)
        addImages();
    add(row_);
    row_.show_all();

    // The signal's value is hidden because applySelection() reads the flag itself. The flag is
    // held by pointer and must stay alive while the button can read it.
    if (options_.isSelected)
        options_.isSelected->changed().connect(
            sigc::hide(sigc::mem_fun(*this, &KevoltaButton::applySelection)));
    // The signal reports later changes only, so the initial state is applied here.
    applySelection();

    setAccessibleName(*this, accessibleName({options_.text, options_.tip.value_or(""), options_.fixedName}));
}

KevoltaButton::~KevoltaButton() = default;

// Up to three images can appear together, in the order symbol, resource, URL.
void KevoltaButton::addImages() {
    const int side = iconSize(options_.size);
    if (!options_.systemImageName.empty()) {
        auto iconName = iconNameForSymbol(options_.systemImageName);
        auto* image = Gtk::make_managed<Gtk::Image>();
        image->set_from_icon_name(std::string(iconName.value_or("image-missing")), Gtk::ICON_SIZE_BUTTON);
        // The pixel size overrides the GTK_ICON_SIZE_BUTTON size given with the icon name.
        image->set_pixel_size(side);
        image->set_size_request(side, side);
        row_.pack_start(*image, Gtk::PACK_SHRINK);
    }
    if (options_.imageResource) {
        auto* image = Gtk::make_managed<Gtk::Image>();
        // A resource that can't be found or decoded raises Glib::Error; the placeholder icon then
        // takes its place.
        try {
            image->set(
                Gdk::Pixbuf::create_from_resource(resourcePath(*options_.imageResource), side, side, true));
        } catch (const Glib::Error&) {
            image->set_from_icon_name("image-missing", Gtk::ICON_SIZE_BUTTON);
        }
        // Scaling keeps the aspect ratio, so a picture that isn't square is smaller than the
        // square in one direction; the request reserves the full square.
        image->set_size_request(side, side);
        row_.pack_start(*image, Gtk::PACK_SHRINK);
    }
    if (!options_.imageUrl.empty()) {
        auto* remote = Gtk::make_managed<RemoteImageView>(options_.imageUrl, side);
        remote->get_style_context()->add_class("kv-url-image");
        row_.pack_start(*remote, Gtk::PACK_SHRINK);
    }
}

void KevoltaButton::applySelection() {
    auto style = get_style_context();
    if (isSelected())
        style->add_class("selected");
    else
        style->remove_class("selected");
}

void KevoltaButton::on_clicked() {
    Gtk::Button::on_clicked();
    if (options_.action)
        options_.action();
}

} // namespace kv::app
