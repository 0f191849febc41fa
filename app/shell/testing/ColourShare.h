#pragma once
// How much of a screenshot is one colour: the desktop tests that look for a page on the screen load
// tests/fixtures/pages/colour.html, whose colour no part of the window has.

#include "platform/core/GObjectPtr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace kv::test {

struct Colour {
    unsigned char r, g, b;
};

// The background of tests/fixtures/pages/colour.html.
inline constexpr Colour colourPageTeal{0x13, 0xa3, 0x8c};

// The share of the picture's pixels within a few steps of this colour (0 for no picture, a failure).
inline double shareOfColour(const std::filesystem::path& png, Colour colour) {
    GError* error = nullptr;
    platform::GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new_from_file(png.c_str(), &error));
    if (!image) {
        ADD_FAILURE() << "no picture in " << png << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return 0;
    }
    const int width = gdk_pixbuf_get_width(image.get());
    const int height = gdk_pixbuf_get_height(image.get());
    const int stride = gdk_pixbuf_get_rowstride(image.get());
    const int channels = gdk_pixbuf_get_n_channels(image.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(image.get());
    const auto near = [](int a, int b) { return std::abs(a - b) <= 6; };
    long matching = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            matching += near(p[0], colour.r) && near(p[1], colour.g) && near(p[2], colour.b);
        }
    return width * height > 0 ? double(matching) / (double(width) * height) : 0;
}

} // namespace kv::test
