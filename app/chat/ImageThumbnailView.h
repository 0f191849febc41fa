#pragma once
// A step picture in the chat: the thumbnail fitted into 200 × 175, and while hovered (with a
// full-size original) "Expand", which shows the original in the screenshot viewer, and
// "Download", which saves it into the Downloads folder. Main thread only.

#include "app/chat/ChatServices.h"
#include "app/ui/ImagePixbuf.h"
#include "app/window/SnapshotManager.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>

#include <optional>

namespace kv::app {

// The size of a picture fitted into a box, keeping its aspect ratio.
std::pair<int, int> fittedSize(int width, int height, int boxWidth, int boxHeight);

class ImageThumbnailView : public Gtk::EventBox {
public:
    ImageThumbnailView(ChatServices& services, const platform::Image& image,
                       std::optional<platform::Image> originalImage);

    void setHovered(bool hovered);
    void expand();
    void download();
    Gtk::Button& expandButton() { return expand_; }
    Gtk::Button& downloadButton() { return download_; }

    static constexpr int thumbnailWidth = 200;
    static constexpr int thumbnailHeight = 175;

private:
    ChatServices& services_;
    std::optional<platform::Image> original_;
    Gtk::Overlay overlay_;
    Gtk::Image picture_;
    Gtk::Revealer buttons_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Button expand_{"Expand"};
    Gtk::Button download_{"Download"};
};

} // namespace kv::app
