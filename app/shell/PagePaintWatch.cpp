#include "app/shell/PagePaintWatch.h"

#include "app/browser/AgentScriptWorld.h"
#include "platform/core/GObjectPtr.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kv::app {

namespace {

// Resolves in the second animation frame after the call: the first one's frame has reached the window.
constexpr const char* twoFrames =
    "await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));";

// Where a view keeps its watch, which goes with the view.
constexpr const char* watchKey = "kv-page-paint-watch";

std::string uriOf(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
}

std::pair<int, int> sizeOf(GtkWidget* widget) {
    return {gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

// The screen's pixels over the part of the view that is on the screen (its top-left corner is the
// view's), read from the display server.
platform::GObjectPtr<GdkPixbuf> screenOver(GtkWidget* view) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    GdkWindow* window = gtk_widget_get_window(toplevel);
    const auto [width, height] = sizeOf(view);
    int x = 0, y = 0, originX = 0, originY = 0;
    if (!window || !gtk_widget_translate_coordinates(view, toplevel, 0, 0, &x, &y))
        return nullptr;
    gdk_window_get_origin(window, &originX, &originY);
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(view));
    const int visibleWidth = std::min(width, gdk_window_get_width(root) - originX - x);
    const int visibleHeight = std::min(height, gdk_window_get_height(root) - originY - y);
    if (visibleWidth <= 0 || visibleHeight <= 0)
        return nullptr;
    return platform::GObjectPtr<GdkPixbuf>(
        gdk_pixbuf_get_from_window(window, x, y, visibleWidth, visibleHeight));
}

// Whether the screen shows the page's own rendering (of the view's whole size) where the view is on
// the screen: nine in ten points of a grid agree within a few steps in every channel (a view that has
// no frame of its page yet shows its plain background instead).
bool screenShowsPage(GtkWidget* view, cairo_surface_t* page) {
    if (!page || cairo_surface_get_type(page) != CAIRO_SURFACE_TYPE_IMAGE)
        return false;
    const auto screen = screenOver(view);
    if (!screen)
        return false;
    cairo_surface_flush(page);
    const unsigned char* rendered = cairo_image_surface_get_data(page);
    const int renderedStride = cairo_image_surface_get_stride(page);
    const auto [width, height] = sizeOf(view);
    const double scaleX = double(cairo_image_surface_get_width(page)) / width;
    const double scaleY = double(cairo_image_surface_get_height(page)) / height;
    const int visibleWidth = gdk_pixbuf_get_width(screen.get());
    const int visibleHeight = gdk_pixbuf_get_height(screen.get());
    const guchar* shown = gdk_pixbuf_read_pixels(screen.get());
    const int shownStride = gdk_pixbuf_get_rowstride(screen.get());
    const int channels = gdk_pixbuf_get_n_channels(screen.get());
    constexpr int grid = 16;
    constexpr int tolerance = 24;
    int agreeing = 0;
    for (int row = 0; row < grid; ++row)
        for (int column = 0; column < grid; ++column) {
            const int px = (2 * column + 1) * visibleWidth / (2 * grid);
            const int py = (2 * row + 1) * visibleHeight / (2 * grid);
            const guchar* on = shown + py * shownStride + px * channels;
            // Cairo's ARGB32: one native-endian word a pixel.
            const auto word = *reinterpret_cast<const std::uint32_t*>(
                rendered + int(py * scaleY) * renderedStride + int(px * scaleX) * 4);
            const int r = (word >> 16) & 0xff, g = (word >> 8) & 0xff, b = word & 0xff;
            agreeing += std::abs(on[0] - r) <= tolerance && std::abs(on[1] - g) <= tolerance &&
                        std::abs(on[2] - b) <= tolerance;
        }
    return agreeing * 10 >= grid * grid * 9;
}

} // namespace

class PagePaintWatch::Watch {
public:
    Watch(const Hooks& hooks, WebKitWebView* view) : hooks_(hooks), view_(view), uri_(uriOf(view)) {}
    ~Watch() {
        g_cancellable_cancel(frames_.get());
        stopPaints();
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void askForFrames() {
        stopPaints();
        askedInSight_ = inSight();
        askedAtSize_ = sizeOf(GTK_WIDGET(view_));
        g_cancellable_cancel(frames_.get());
        frames_ = platform::adoptGObject(g_cancellable_new());
        webkit_web_view_call_async_javascript_function(view_, twoFrames, -1, nullptr, agentScriptWorld,
                                                       nullptr, frames_.get(), onFrames, this);
    }

private:
    enum class Phase { drawn, hidden };

    static void onFrames(GObject* source, GAsyncResult* result, gpointer data) {
        GError* raw = nullptr;
        platform::GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
        const platform::GErrorPtr error(raw);
        // Cancelled: the watch is gone or asked again.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return;
        auto* watch = static_cast<Watch*>(data);
        // A page that runs no scripts of ours still has its paint waited for, without frames.
        if (error)
            watch->awaitPaint();
        else
            watch->framesRendered();
    }

    void framesRendered() {
        // Out of its window again since: the frames come once it is back in sight.
        if (!gtk_widget_get_frame_clock(GTK_WIDGET(view_)))
            askForFrames();
        else
            awaitPaint();
    }

    // Draws the view and waits for the end of its window's paint; a view out of every window (one
    // being destroyed) waits no more.
    void awaitPaint() {
        GtkWidget* widget = GTK_WIDGET(view_);
        GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
        if (!clock)
            return;
        phase_ = Phase::drawn;
        clock_ = platform::retainGObject(clock);
        afterPaint_ = g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), this);
        gtk_widget_queue_draw(widget);
    }

    static void onAfterPaint(GdkFrameClock*, gpointer data) { static_cast<Watch*>(data)->windowPainted(); }

    bool inSight() const { return gtk_widget_is_drawable(GTK_WIDGET(view_)) && hooks_.isFront(view_); }

    void windowPainted() {
        const bool shown = inSight();
        if (phase_ == Phase::hidden) {
            if (shown)
                askForFrames();
            return;
        }
        if (!shown) {
            phase_ = Phase::hidden;
            return;
        }
        // Frames rendered while the view was out of sight or at another size are not what the
        // window shows now (a resized view shows nothing until its page renders at the new size).
        if (!askedInSight_ || askedAtSize_ != sizeOf(GTK_WIDGET(view_))) {
            askForFrames();
            return;
        }
        stopPaints();
        webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                     frames_.get(), onSnapshot, this);
    }

    static void onSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
        GError* raw = nullptr;
        const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> page(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw),
            cairo_surface_destroy);
        const platform::GErrorPtr error(raw);
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return;
        static_cast<Watch*>(data)->pageRendered(page.get());
    }

    // The window drew the view in sight at the size its frames were rendered for.
    void pageRendered(cairo_surface_t* page) {
        if (!screenShowsPage(GTK_WIDGET(view_), page)) {
            if (++comparisons_ < maxComparisons)
                askForFrames();
            return;
        }
        hooks_.painted(uri_);
        g_object_set_data(G_OBJECT(view_), watchKey, nullptr); // ends this watch
    }

    void stopPaints() {
        if (clock_ && afterPaint_)
            g_signal_handler_disconnect(clock_.get(), afterPaint_);
        afterPaint_ = 0;
        clock_.reset();
    }

    const Hooks& hooks_;
    WebKitWebView* view_; // owns the watch
    const std::string uri_;
    platform::GObjectPtr<GCancellable> frames_;
    platform::GObjectPtr<GdkFrameClock> clock_;
    gulong afterPaint_ = 0;
    Phase phase_ = Phase::drawn;
    static constexpr int maxComparisons = 100;
    int comparisons_ = 0;
    bool askedInSight_ = false;
    std::pair<int, int> askedAtSize_;
};

void PagePaintWatch::loadFinished(WebKitWebView* view) {
    auto* watch = new Watch(hooks_, view);
    // Replaces (and so ends) the watch of the view's previous load.
    g_object_set_data_full(G_OBJECT(view), watchKey, watch,
                           [](gpointer data) { delete static_cast<Watch*>(data); });
    watch->askForFrames();
}

} // namespace kv::app
