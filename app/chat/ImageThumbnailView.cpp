/*
 * Shows a scaled step picture with expand and download buttons that fade in under the pointer. The
 * small image is used only for display; both buttons work on the original, and without one they
 * are never revealed. Expanding hands a copy to the snapshot viewer, and downloading writes a file
 * and prints the outcome. fittedSize() also serves the full-size viewer.
 */
#include "app/chat/ImageThumbnailView.h"

#include "app/chat/ScreenshotDownload.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kv::app {

// Keeps the proportions by taking the smaller of the two ratios, and enlarges small images as
// well: 100 x 50 in a 400 x 400 box becomes 400 x 200. Sides are rounded and never drop below 1,
// so 1000 x 2 in 100 x 100 gives 100 x 1. An empty image returns zeros before any division.
std::pair<int, int> fittedSize(int width, int height, int boxWidth, int boxHeight) {
    if (width <= 0 || height <= 0)
        return {0, 0};
    const double scale = std::min(double(boxWidth) / width, double(boxHeight) / height);
    return {std::max(1, int(width * scale + 0.5)), std::max(1, int(height * scale + 0.5))};
}

ImageThumbnailView::ImageThumbnailView(ChatServices& services, const platform::Image& image,
                                       std::optional<platform::Image> originalImage)
    : services_(services), original_(std::move(originalImage)) {
    set_visible_window(false);
    if (auto pixbuf = pixbufOf(image)) {
        const auto [w, h] = fittedSize(image.width(), image.height(), thumbnailWidth, thumbnailHeight);
        picture_.set(pixbuf->scale_simple(w, h, Gdk::INTERP_BILINEAR));
    }
    // Requested even when there is no pixbuf, so the thumbnail takes the same room either way.
    picture_.set_size_request(thumbnailWidth, thumbnailHeight);
    picture_.get_accessible()->set_name("Step picture");
    overlay_.add(picture_);
    for (auto* button : {&expand_, &download_}) {
        button->set_border_width(0);
        button->get_style_context()->add_class("kv-thumbnail-button");
        row_.pack_start(*button, Gtk::PACK_SHRINK);
    }
    expand_.signal_clicked().connect([this] { expand(); });
    download_.signal_clicked().connect([this] { download(); });
    row_.set_halign(Gtk::ALIGN_CENTER);
    row_.set_margin_bottom(5);
    buttons_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
    buttons_.set_valign(Gtk::ALIGN_END);
    buttons_.add(row_);
    overlay_.add_overlay(buttons_);
    add(overlay_);
    add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    signal_enter_notify_event().connect([this](GdkEventCrossing*) {
        setHovered(true);
        return false;
    });
    signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
        // Moving onto a child window, such as a button's, also sends a leave event, marked as
        // inferior. Hiding on that would take the buttons away just as the pointer reached them.
        if (event->detail != GDK_NOTIFY_INFERIOR)
            setHovered(false);
        return false;
    });
    show_all();
    buttons_.set_reveal_child(false);
}

void ImageThumbnailView::setHovered(bool hovered) {
    buttons_.set_reveal_child(hovered && original_.has_value());
}

void ImageThumbnailView::expand() {
    if (original_)
        services_.snapshots.show(std::make_shared<const platform::Image>(*original_));
}

void ImageThumbnailView::download() {
    if (!original_) {
        std::printf("Failed to obtain original image.\n");
        return;
    }
    // A folder set in the services wins over the default one. If both are empty, nothing is saved
    // or printed.
    const std::filesystem::path folder = services_.downloadsFolder.empty()
                                             ? downloadsFolder()
                                             : std::filesystem::path(services_.downloadsFolder);
    if (folder.empty())
        return;
    const auto saved = saveSnapshot(*original_, folder, std::time(nullptr));
    if (saved)
        std::printf("Image saved to: %s\n", saved->c_str());
    else
        std::printf("Failed to save image: %s\n", saved.error().c_str());
    // Output to a pipe or file is buffered, so the message is pushed out at once.
    std::fflush(stdout);
}

} // namespace kv::app
