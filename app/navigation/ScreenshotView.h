#pragma once
// A tab's stored screenshot on a card, clipped to a rounded rectangle (radius 8): fitted into the
// allocation with its aspect ratio kept (the large card), or stretched to a fixed size (the small
// card, 200 × 150). Without a picture a grey rectangle (opacity 0.2) of the same shape stands in.
// Main thread only.

#include "app/ui/ImagePixbuf.h"
#include "platform/core/Image.h"

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>

#include <memory>

namespace kv::app {

struct FittedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const FittedRect&, const FittedRect&) = default;
};

// The largest rectangle of the image's aspect ratio inside the box, centred; empty for an empty
// image or box.
FittedRect aspectFitRect(int imageWidth, int imageHeight, double boxWidth, double boxHeight);

enum class ScreenshotFit { aspect, stretch };

class ScreenshotView : public Gtk::DrawingArea {
public:
    static constexpr int miniWidth = 200;
    static constexpr int miniHeight = 150;

    explicit ScreenshotView(ScreenshotFit fit);

    void setImage(const std::shared_ptr<const platform::Image>& image);
    bool hasImage() const { return static_cast<bool>(pixbuf_); }
    // Where the picture is drawn in the current allocation.
    FittedRect pictureRect() const;

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

private:
    ScreenshotFit fit_;
    std::shared_ptr<const platform::Image> image_;
    Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
};

} // namespace kv::app
