/*
 * Hands the shared remote image view two builders, one for the loaded icon and one for the
 * spinner, and pins the widget to a fixed square slot.
 */
#include "app/ui/FaviconImage.h"

namespace kv::app {

Gtk::Widget* faviconImageContent(const Glib::RefPtr<Gdk::Pixbuf>& image) {
    return stretchedImage(image, kFaviconSide);
}

Gtk::Widget* faviconPlaceholder() {
    return scaledSpinner(kFaviconSide, kFaviconSpinnerScale);
}

FaviconImage::FaviconImage(const std::optional<std::string>& faviconUrl, ImageLimits limits)
    : RemoteImageView(faviconUrl.value_or(""),
                      {.content = &faviconImageContent, .placeholder = &faviconPlaceholder}, limits) {
    set_size_request(kFaviconSide, kFaviconSide);
    // This is only a minimum; centring on both axes keeps a larger parent from stretching the
    // slot.
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
}

} // namespace kv::app
