/*
 * Shows the state's image, or a message in its place, whenever isImageShown turns true. That flag
 * drives both directions: a change to it calls present or popdown, and closing the popover writes
 * false back. The content is rebuilt from displayedImage at each presentation, so the image must
 * be set before the flag.
 */
#include "app/devtools/testing/ImagePopover.h"

#include "app/ui/ImagePixbuf.h"

#include <algorithm>
#include <cmath>

namespace kv::app {

namespace {
constexpr double smallestSide = 300;
constexpr double largestSide = 600;
} // namespace

// A 1200 x 800 image gets the scale min(0.5, 0.75) = 0.5 and is drawn at 600 x 400; a 100 x 50 one
// is enlarged six times to 600 x 300. A side of zero or less gives {0, 0}, which avoids the
// division and tells present to draw no picture.
std::pair<int, int> popoverImageSize(int width, int height) {
    if (width <= 0 || height <= 0)
        return {0, 0};
    const double scale = std::min(largestSide / width, largestSide / height);
    // Very flat images would otherwise round to nothing: 6000 x 2 scales to 600 x 0.2, and the
    // height is raised to 1.
    return {std::max(1, static_cast<int>(std::lround(width * scale))),
            std::max(1, static_cast<int>(std::lround(height * scale)))};
}

ImagePopover::ImagePopover(TestingViewState& state, Gtk::Widget& anchor) : state_(state) {
    set_relative_to(anchor);
    set_position(Gtk::POS_BOTTOM);
    message_.set_margin_top(10);
    message_.set_margin_bottom(10);
    message_.set_margin_start(10);
    message_.set_margin_end(10);
    scroller_.set_policy(Gtk::POLICY_ALWAYS, Gtk::POLICY_ALWAYS);
    scroller_.set_overlay_scrolling(false);
    scroller_.add(picture_);
    signal_closed().connect([this] { state_.isImageShown.set(false); });
    connections_.push_back(state_.isImageShown.changed().connect([this](bool shown) {
        if (shown)
            present();
        else
            popdown();
    }));
}

// The slot on the state's signal captures this, so it must be cut before the popover goes.
ImagePopover::~ImagePopover() {
    for (auto& connection : connections_)
        connection.disconnect();
}

void ImagePopover::present() {
    // A popover holds one child, so the previous message or scroller has to leave before the next
    // is added.
    if (get_child())
        remove();
    const auto& image = state_.displayedImage.get();
    if (!image) {
        add(message_);
    } else {
        const auto [width, height] = popoverImageSize(image->width(), image->height());
        if (auto pixbuf = pixbufOf(*image); pixbuf && width > 0)
            picture_.set(pixbuf->scale_simple(width, height, Gdk::INTERP_BILINEAR));
        else
            picture_.clear();
        // The frame may be larger than the picture: a 1200 x 200 image is drawn at 600 x 100
        // inside a 600 x 300 frame.
        scroller_.set_size_request(std::max(width, static_cast<int>(smallestSide)),
                                   std::max(height, static_cast<int>(smallestSide)));
        add(scroller_);
    }
    show_all_children();
    popup();
}

} // namespace kv::app
