#pragma once
// An image loaded from the network: a placeholder stands in while it loads, and stays when loading
// fails or there is no address; the content built from the image replaces it once decoded. By
// default the slot is a square, the image stretched to it and the placeholder a spinner at 0.4 of it. Only
// http and https addresses are fetched; the download and the decoded size are capped. Downloads and decoding
// run on a worker; the widget is touched on the main thread only, and a reply for a widget that is gone is
// dropped. Decoded images are kept in a small cache shared by every view, most recently used first.

#include "platform/core/GObjectPtr.h"

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/spinner.h>

#include <cstddef>
#include <expected>
#include <functional>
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

// What a view shows: both return a new managed widget (Gtk::make_managed).
struct RemoteImageBuilders {
    std::function<Gtk::Widget*(const Glib::RefPtr<Gdk::Pixbuf>& image)> content;
    std::function<Gtk::Widget*()> placeholder;
};

// The default builders for a square slot of side pixels.
Gtk::Widget* stretchedImage(const Glib::RefPtr<Gdk::Pixbuf>& image, int side);
// A running spinner of scale × side pixels, centred in a slot of side pixels.
Gtk::Widget* scaledSpinner(int side, double scale);

// Where a view stands: loading (the placeholder shows), loaded (the content shows), or failed (the
// placeholder stays for good: no fetchable address, a transport or HTTP error, an image refused).
enum class ImageLoadState { loading, loaded, failed };

class RemoteImageView : public Gtk::Box {
public:
    // An empty url shows the placeholder for good (at rest).
    RemoteImageView(std::string url, RemoteImageBuilders builders, ImageLimits limits = {});
    RemoteImageView(std::string url, int side, ImageLimits limits = {});
    ~RemoteImageView() override;

    ImageLoadState state() const { return state_; }
    bool isLoaded() const { return state_ == ImageLoadState::loaded; }
    const std::string& url() const { return url_; }
    Gtk::Widget* placeholder() const { return placeholder_; }
    Gtk::Widget* content() const { return content_; }

private:
    void show(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf);
    // The placeholder stays, at rest: a spinner left turning would redraw the window for good.
    void fail();

    std::string url_;
    RemoteImageBuilders builders_;
    Gtk::Widget* placeholder_ = nullptr;
    Gtk::Widget* content_ = nullptr;
    ImageLoadState state_ = ImageLoadState::loading;
};

} // namespace kv::app
