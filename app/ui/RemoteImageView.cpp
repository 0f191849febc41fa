/*
 * Shows an image from a web address in a box, with a placeholder until it is ready. The
 * constructor tries the shared cache first, then either joins the views already waiting for the
 * same address or posts one download to a worker queue. The worker fetches and decodes without
 * touching a view; a task on the main thread then caches the image and calls show() or fail() on
 * the views still waiting. The waiting map holds plain pointers, so a view must take itself out
 * when it is destroyed.
 */
#include "app/ui/RemoteImageView.h"

#include "app/services/Logger.h"
#include "app/ui/AnimatedImage.h"
#include "app/ui/ImageCache.h"
#include "llm/net/HttpClient.h"
#include "platform/core/MainActor.h"
#include "platform/core/WorkQueue.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtkmm/cssprovider.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kv::app {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

platform::WorkQueue& imageQueue() {
    static platform::WorkQueue queue(
        {.kind = platform::WorkQueue::Kind::pooled, .maxThreads = 2, .name = "kv-images"});
    return queue;
}

ImageCache<Glib::RefPtr<Gdk::Pixbuf>>& imageCache() {
    static ImageCache<Glib::RefPtr<Gdk::Pixbuf>> cache(128);
    return cache;
}

// Views waiting for an address, on the main thread; a view leaves when it goes.
std::unordered_multimap<std::string, RemoteImageView*>& waitingViews() {
    static std::unordered_multimap<std::string, RemoteImageView*> views;
    return views;
}

struct SizeCheck {
    int maxSide;
    bool tooLarge = false;
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    // Runs once the header has given the size, before the pixels are decoded, so a small file that
    // declares a huge image is caught early.
    if (width > check->maxSide || height > check->maxSide || width <= 0 || height <= 0) {
        check->tooLarge = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1); // keep the loader from allocating the full size
    }
}

} // namespace

bool isFetchableImageUrl(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos)
        return false;
    const std::string scheme = lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https")
        return false;
    const std::string_view rest = url.substr(colon + 3);
    // The authority ends at the first slash, question mark or hash. With none of them hostEnd is
    // npos and the rest of the address is taken.
    const std::size_t hostEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, hostEnd);
    const std::size_t at = authority.rfind('@');
    const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !host.empty() && host.front() != ':';
}

std::expected<platform::GObjectPtr<GdkPixbuf>, ImageLoadError> decodeImage(std::string_view bytes,
                                                                           const ImageLimits& limits) {
    if (bytes.size() > limits.maxBytes)
        return std::unexpected(ImageLoadError::tooLarge);
    auto loader = platform::adoptGObject(gdk_pixbuf_loader_new());
    SizeCheck check{limits.maxSide};
    // The handler gets a pointer to a local, which holds because the loader lives and is fed only
    // within this function.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &check);
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                                 bytes.size(), nullptr);
    // Closing parses what is left and reports data that stops short, so it has to succeed too. It
    // is called even after a failed write, as a loader should be closed before its last reference
    // goes.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf =
        written && closed && !check.tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    // The loader owns the pixbuf and goes at the end of this function, so the result needs its own
    // reference.
    auto result = platform::retainGObject(pixbuf);
    GdkPixbufAnimation* animation = pixbuf ? gdk_pixbuf_loader_get_animation(loader.get()) : nullptr;
    if (animation && !gdk_pixbuf_animation_is_static_image(animation)) {
        // The first frame belongs to the animation: a copy carries the animation along.
        result = platform::adoptGObject(gdk_pixbuf_copy(pixbuf));
        if (result)
            keepAnimation(result.get(), animation);
    }
    // Tested before the empty result, because an oversized image leaves that empty as well and
    // would be reported as undecodable.
    if (check.tooLarge)
        return std::unexpected(ImageLoadError::tooLarge);
    if (!result)
        return std::unexpected(ImageLoadError::undecodable);
    return result;
}

// A still image is scaled to a square whatever its proportions, so one that is not square looks
// stretched.
Gtk::Widget* stretchedImage(const Glib::RefPtr<Gdk::Pixbuf>& image, int side) {
    Gtk::Image* view = nullptr;
    if (auto animation = animationOf(image))
        view = Gtk::make_managed<AnimatedImage>(std::move(animation), side);
    else
        view = Gtk::make_managed<Gtk::Image>(image->scale_simple(side, side, Gdk::INTERP_BILINEAR));
    view->set_size_request(side, side);
    view->set_halign(Gtk::ALIGN_CENTER);
    view->set_valign(Gtk::ALIGN_CENTER);
    return view;
}

Gtk::Widget* scaledSpinner(int side, double scale) {
    auto* slot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    slot->set_size_request(side, side);
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    // Rounds to the nearest pixel and stays at 1 or more: side 24 at 0.4 gives 9.6 + 0.5, cut to
    // 10.
    const int spinnerSide = std::max(1, static_cast<int>(side * scale + 0.5));
    // The theme's spinner is 16 pixels whatever it is given; a rule of its own makes it smaller.
    auto css = Gtk::CssProvider::create();
    const std::string px = std::to_string(spinnerSide) + "px";
    css->load_from_data("spinner { min-width: " + px + "; min-height: " + px + "; }");
    // One above the application's priority, so this rule wins over style sheets added at that
    // level.
    spinner->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    spinner->set_size_request(spinnerSide, spinnerSide);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    slot->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
    spinner->start();
    slot->show_all();
    return slot;
}

RemoteImageView::RemoteImageView(std::string url, int side, ImageLimits limits)
    : RemoteImageView(
          std::move(url),
          {.content = [side](const Glib::RefPtr<Gdk::Pixbuf>& image) { return stretchedImage(image, side); },
           .placeholder = [side] { return scaledSpinner(side, 0.4); }},
          limits) {
    set_size_request(side, side);
}

RemoteImageView::RemoteImageView(std::string url, RemoteImageBuilders builders, ImageLimits limits)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), url_(std::move(url)), builders_(std::move(builders)) {
    placeholder_ = builders_.placeholder();
    pack_start(*placeholder_, Gtk::PACK_EXPAND_WIDGET);
    placeholder_->show();

    // A cached image is shown before the constructor returns, and the view does not enter the
    // waiting map.
    if (auto cached = imageCache().find(url_)) {
        show(*cached);
        return;
    }
    if (url_.empty()) {
        fail();
        return;
    }
    if (!isFetchableImageUrl(url_)) {
        Logger::debug("image not loaded, not an http or https address");
        fail();
        return;
    }
    auto& waiting = waitingViews();
    // Counted before this view is added, otherwise the view would find itself and no download
    // would start.
    const bool requested = waiting.count(url_) > 0;
    waiting.emplace(url_, this);
    if (requested)
        return; // the download already under way serves this view too
    // Copies the address and the limits and leaves out the view, which may be gone before the job
    // ends. The limits of the view that starts a download hold for those that join it.
    imageQueue().post([url = url_, limits](const platform::CancellationToken& token) {
        llm::net::HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.idleTimeout = std::chrono::seconds(15);
        request.bounds.deadline = std::chrono::seconds(30);
        request.bounds.maxBodyBytes = limits.maxBytes;
        auto reply = llm::net::performHttp(request, {}, token);
        // The transport error stands when no reply came; a reply outside 200 to 299 replaces it
        // below.
        std::expected<platform::GObjectPtr<GdkPixbuf>, ImageLoadError> image =
            std::unexpected(ImageLoadError::transport);
        if (reply && reply->status >= 200 && reply->status < 300)
            image = decodeImage(reply->body, limits);
        else if (reply)
            image = std::unexpected(ImageLoadError::httpStatus);
        // Takes over the decoded image's reference and drops it with the last copy of the pointer.
        // After a failure it holds null, which the deleter has to accept.
        std::shared_ptr<GdkPixbuf> decoded(image ? image->release() : nullptr, [](GdkPixbuf* p) {
            if (p)
                g_object_unref(p);
        });
        platform::MainActor::post([url, decoded] {
            // Passing true adds a reference for the wrapper, since decoded still releases its own.
            Glib::RefPtr<Gdk::Pixbuf> pixbuf =
                decoded ? Glib::wrap(decoded.get(), true) : Glib::RefPtr<Gdk::Pixbuf>();
            auto& views = waitingViews();
            auto [first, last] = views.equal_range(url);
            // The views are copied out and their entries erased before one is called: a content
            // builder may create or destroy image views, which changes the map and could
            // invalidate these iterators.
            std::vector<RemoteImageView*> ready;
            for (auto it = first; it != last; ++it)
                ready.push_back(it->second);
            views.erase(first, last);
            // A failure is not cached, so a view made later for the same address downloads again.
            if (!pixbuf) {
                for (RemoteImageView* view : ready)
                    view->fail();
                return;
            }
            // Cached before the views are shown, so a view that a content builder makes for this
            // address finds the image at once.
            imageCache().insert(url, pixbuf);
            for (RemoteImageView* view : ready)
                view->show(pixbuf);
        });
    });
}

// Removes only this view's entry, if it has one; others waiting for the same address stay. The
// download is not stopped here, and its image can still reach the cache.
RemoteImageView::~RemoteImageView() {
    auto& views = waitingViews();
    auto [first, last] = views.equal_range(url_);
    for (auto it = first; it != last; ++it)
        if (it->second == this) {
            views.erase(it);
            break;
        }
}

namespace {

// Searches the whole widget tree, because a spinner may sit inside a container, as in
// scaledSpinner().
void stopSpinners(Gtk::Widget& widget) {
    if (auto* spinner = dynamic_cast<Gtk::Spinner*>(&widget))
        spinner->stop();
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
        for (Gtk::Widget* child : container->get_children())
            stopSpinners(*child);
}

} // namespace

// The placeholder stays in the box after a failure, with its spinners standing still.
void RemoteImageView::fail() {
    state_ = ImageLoadState::failed;
    if (placeholder_)
        stopSpinners(*placeholder_);
}

void RemoteImageView::show(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) {
    // The first image shown is kept; a later call changes nothing.
    if (!pixbuf || content_)
        return;
    content_ = builders_.content(pixbuf);
    state_ = ImageLoadState::loaded;
    remove(*placeholder_); // managed: removing it destroys it
    // Cleared because the widget is gone, and fail() tests this pointer before using it.
    placeholder_ = nullptr;
    pack_start(*content_, Gtk::PACK_EXPAND_WIDGET);
    content_->show();
}

} // namespace kv::app
