#pragma once
// An image loaded from the network into a square slot: a spinner (scaled to 0.4 of the slot) stands
// in while it loads, and stays when loading fails. Only http and https addresses are fetched; the
// download and the decoded size are capped. Downloads and decoding run on a worker; the widget is
// touched on the main thread only, and a reply for a widget that is gone is dropped. Decoded images
// are kept in a small cache shared by every view, most recently used first.

#include "platform/core/GObjectPtr.h"

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/spinner.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kv::app {

// True for an absolute http or https address with a host.
bool isFetchableImageUrl(std::string_view url);

struct ImageLimits {
    std::size_t maxBytes = 4 * 1024 * 1024; // of the download
    int maxSide = 4096;                     // of the decoded image, in pixels
};

enum class ImageLoadError { refusedScheme, transport, httpStatus, tooLarge, undecodable };

// Decodes PNG, JPEG, GIF, ICO, SVG, ... (whatever gdk-pixbuf reads); any thread.
std::expected<platform::GObjectPtr<GdkPixbuf>, ImageLoadError> decodeImage(std::string_view bytes,
                                                                           const ImageLimits& limits = {});

class RemoteImageView : public Gtk::Box {
public:
    RemoteImageView(std::string url, int side, ImageLimits limits = {});
    ~RemoteImageView() override;

    bool isLoaded() const { return loaded_; }
    const std::string& url() const { return url_; }

private:
    void show(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf);

    std::string url_;
    int side_;
    bool loaded_ = false;
    Gtk::Spinner spinner_;
    Gtk::Image image_;
};

} // namespace kv::app
