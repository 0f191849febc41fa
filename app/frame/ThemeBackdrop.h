#pragma once
// The theme picture behind the window's content, turned by a quarter of a right angle and scaled
// to cover the area. Decoding the picture and turning it cost tens of milliseconds, and the area is
// drawn again whenever anything above it changes (a page repainting, a spinner), so the result is
// kept per picture and size and each draw only copies it.

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <string>

namespace kv::app {

class ThemeBackdrop {
public:
    // Paints the picture at the resource path over an area of the given size (nothing when the
    // picture cannot be read).
    void paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height, const std::string& resource);

private:
    Cairo::RefPtr<Cairo::ImageSurface> render(int width, int height, const std::string& resource) const;

    std::string resource_;
    int width_ = 0;
    int height_ = 0;
    Cairo::RefPtr<Cairo::ImageSurface> rendered_;
};

} // namespace kv::app
