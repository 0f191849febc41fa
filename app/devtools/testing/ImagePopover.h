#pragma once
// The testing panel's image popover, anchored to the screenshot row: presented while the state's
// isImageShown is set, showing displayedImage scaled to fit 300 to 600 points each way with its
// aspect ratio kept, in a view that scrolls both ways, or "displayedImage is nil. Try clicking
// again." when there is no image. Closing it clears isImageShown.
#include "app/devtools/testing/TestingViewState.h"

#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>

#include <vector>

namespace kv::app {

class ImagePopover : public Gtk::Popover {
public:
    ImagePopover(TestingViewState& state, Gtk::Widget& anchor);
    ~ImagePopover() override;

    // What it shows: the message (no image) or the picture.
    const Gtk::Label& message() const { return message_; }
    const Gtk::Image& picture() const { return picture_; }

private:
    void present();

    TestingViewState& state_;
    Gtk::Label message_{std::string(noImageText)};
    Gtk::ScrolledWindow scroller_;
    Gtk::Image picture_;
    std::vector<sigc::connection> connections_;
};

// The size an image of width x height is drawn at: scaled, aspect ratio kept, to fit 600 x 600. The
// frame around it is at least 300 points each way.
std::pair<int, int> popoverImageSize(int width, int height);

} // namespace kv::app
