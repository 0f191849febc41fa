/*
 * Shows the selected symbol on a button and offers the others in a popover, as one row of buttons
 * built once in the constructor. Each of these passes its own symbol to choose(), which updates
 * selected_ and the icon, closes the popover and queues report() for an idle turn of the main
 * loop. The owner's callback therefore runs outside the click handler.
 */
#include "app/ui/ImagePickerView.h"

#include "app/ui/SymbolIcons.h"

#include <glibmm/main.h>

namespace kv::app {

namespace {

std::string iconFor(const std::string& symbol) {
    // A symbol without a known icon name gets a placeholder icon, while its own name is still what
    // is stored and reported.
    return std::string(iconNameForSymbol(symbol).value_or("image-missing"));
}

} // namespace

// selected_ reads the member options_, because the parameter has been moved from by then; options_
// must stay declared before selected_.
ImagePickerView::ImagePickerView(Options options)
    : options_(std::move(options)), selected_(options_.selectedImage) {
    get_style_context()->add_class("kv-image-picker");
    set_relief(Gtk::RELIEF_NONE);
    set_focus_on_click(false);
    image_.set_pixel_size(shownSide);
    add(image_);
    image_.show();
    showSelected();
    setAccessibleName(*this, options_.name.empty() ? std::string(fixedName(NamedControl::chooseSymbol))
                                                   : options_.name);

    row_.set_valign(Gtk::ALIGN_CENTER);
    row_.set_border_width(8);
    for (const std::string& symbol : options_.systemImages) {
        auto* choice = Gtk::make_managed<Gtk::Button>();
        choice->get_style_context()->add_class("kv-image-picker");
        choice->set_relief(Gtk::RELIEF_NONE);
        choice->set_focus_on_click(false);
        auto* image = Gtk::make_managed<Gtk::Image>();
        image->set_from_icon_name(iconFor(symbol), Gtk::ICON_SIZE_DIALOG);
        image->set_pixel_size(offeredSide);
        choice->add(*image);
        setAccessibleName(*choice, symbol);
        choice->signal_clicked().connect([this, symbol] { choose(symbol); });
        row_.pack_start(*choice, Gtk::PACK_SHRINK);
        choices_.push_back(choice);
    }
    row_.show_all();
    popover_.add(row_);
    popover_.set_relative_to(*this);
}

ImagePickerView::~ImagePickerView() = default;

void ImagePickerView::showSelected() {
    image_.set_from_icon_name(iconFor(selected_), Gtk::ICON_SIZE_BUTTON);
    // The pixel size takes precedence over the icon size passed above.
    image_.set_pixel_size(shownSide);
    setAccessibleDescription(*this, selected_);
}

void ImagePickerView::on_clicked() {
    Gtk::Button::on_clicked();
    popover_.popup();
}

void ImagePickerView::choose(const std::string& name) {
    selected_ = name;
    showSelected();
    popover_.popdown();
    // Told after the click has been handled; never after the view is gone.
    Glib::signal_idle().connect_once(sigc::bind(sigc::mem_fun(*this, &ImagePickerView::report), name));
}

void ImagePickerView::report(const std::string& name) {
    // The callback is optional, and calling an empty std::function would throw.
    if (options_.onImageSelect)
        options_.onImageSelect(name);
}

} // namespace kv::app
