// Animated pictures: a two-frame GIF decodes with its animation kept beside the first frame, its
// frames take turns on the timers while the picture is mapped and stop while it is not, and a
// favicon served as such a GIF animates in its slot.

#include "app/ui/AnimatedImage.h"
#include "app/ui/FaviconImage.h"
#include "app/ui/fake/ManualTimers.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <fstream>
#include <string>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// A 1 × 1 GIF looping over a white and a black frame, each shown 100 ms.
std::string blinkingGif() {
    const unsigned char bytes[] = {
        'G',  'I',  'F',  '8', '9', 'a', 1,   0,   1,    0,   0x80, 0,   0, // screen with a two-colour table
        0xFF, 0xFF, 0xFF, 0,   0,   0,                                      // white, black
        0x21, 0xFF, 11,   'N', 'E', 'T', 'S', 'C', 'A',  'P', 'E',  '2', '.', '0', 3, 1, 0, 0, 0, // loop
        0x21, 0xF9, 4,    0,   10,  0,   0,   0,   0x2C, 0,   0,    0,   0,   1,   0, 1, 0, 0, 2,
        2,    0x44, 1,    0, // white
        0x21, 0xF9, 4,    0,   10,  0,   0,   0,   0x2C, 0,   0,    0,   0,   1,   0, 1, 0, 0, 2,
        2,    0x4C, 1,    0, // black
        0x3B};
    // The length is passed explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Builds a still picture in memory, the counterpart to the GIF: it decodes as well but has no
// second frame.
std::string onePixelPng() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1);
    gdk_pixbuf_fill(pixbuf, 0x3366ffff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    // Copies the encoded bytes before the buffer, which gdk-pixbuf allocated and the caller must
    // free, is released.
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

// The red value of the picture's top-left pixel: 255 for the white frame, 0 for the black one.
int shownRed(Gtk::Image& image) {
    // The first byte of the pixel data is the red channel of the top-left pixel. The result -1
    // stands for no picture, so it can't be mistaken for black.
    auto pixbuf = image.get_pixbuf();
    return pixbuf ? pixbuf->get_pixels()[0] : -1;
}

class AnimatedImageDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(testing::startKitSession());
    }
};

TEST_F(AnimatedImageDesktopTest, OnlyImagesWithSeveralFramesKeepAnAnimation) {
    struct Case {
        const char* name;
        std::string bytes;
        bool animated;
    } const cases[] = {{"two-frame GIF", blinkingGif(), true}, {"PNG", onePixelPng(), false}};
    for (const auto& c : cases) {
        auto decoded = decodeImage(c.bytes);
        ASSERT_TRUE(decoded) << c.name;
        // release gives up the decoded pixbuf, and the wrapper takes over that reference without
        // adding one.
        auto first = Glib::wrap(decoded->release());
        EXPECT_EQ(animationOf(first) != nullptr, c.animated) << c.name;
        EXPECT_EQ(first->get_width(), 1) << c.name;
    }
}

TEST_F(AnimatedImageDesktopTest, FramesTakeTurnsWhileMappedOnly) {
    auto decoded = decodeImage(blinkingGif());
    ASSERT_TRUE(decoded);
    // The wrapped first frame is a temporary that ends with this statement; the animation lives on
    // through the reference animationOf returned.
    auto animation = animationOf(Glib::wrap(decoded->release()));
    ASSERT_TRUE(animation);
    // Declared before the picture so that it is destroyed after it, as the picture's destructor
    // still cancels its timer here.
    ManualTimers timers;
    Gtk::Window window;
    AnimatedImage image(std::move(animation), 16, timers);
    EXPECT_EQ(shownRed(image), 255) << "the first frame shows at once";
    EXPECT_FALSE(image.isRunning()) << "nothing runs before the picture is on screen";
    window.add(image);
    window.show_all();
    ASSERT_TRUE(testing::serveUntil([&] { return image.get_mapped(); }));
    ASSERT_TRUE(image.isRunning());
    EXPECT_EQ(image.get_pixbuf()->get_width(), 16);

    // Each frame lasts 100 ms. After 99 ms the first timer has not fired and white remains; 1 ms
    // more turns it black, 200 ms in total brings white back, and 300 ms black again. The waits
    // add up, so the order of the steps matters.
    struct Step {
        std::chrono::milliseconds wait;
        int red;
    } const steps[] = {{99ms, 255}, {1ms, 0}, {100ms, 255}, {100ms, 0}};
    for (const auto& step : steps) {
        timers.advance(step.wait);
        EXPECT_EQ(shownRed(image), step.red) << "after " << timers.now().count() << " ms";
    }

    // Hiding the window unmaps the picture, which must cancel the timer started after the last
    // step.
    window.hide();
    ASSERT_TRUE(testing::serveUntil([&] { return !image.get_mapped(); }));
    EXPECT_FALSE(image.isRunning());
    EXPECT_EQ(timers.pendingCount(), 0u) << "no timer while unmapped";
    const int shown = image.framesShown();
    // Ten frames' worth of time passes unmapped, and the frame count must stand still.
    timers.advance(1000ms);
    EXPECT_EQ(image.framesShown(), shown);

    window.show_all();
    ASSERT_TRUE(testing::serveUntil([&] { return image.get_mapped(); }));
    // The animation's clock stopped at 300 ms on black. Mapping starts a full 100 ms wait, so this
    // step takes it to 400 ms and white, whatever passed while hidden.
    timers.advance(100ms);
    EXPECT_EQ(shownRed(image), 255) << "it goes on from the frame it stopped at";
    // Takes the picture out of the window before both local objects are destroyed.
    window.remove();
}

TEST_F(AnimatedImageDesktopTest, AFaviconServedAsAnAnimatedGifAnimates) {
    test::TempDir pages;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server is asked for it.
    std::ofstream(pages.path() / "blink.gif", std::ios::binary) << blinkingGif();
    test::StubServer::Options options;
    options.staticDir = pages.path();
    test::StubServer stub(options);
    Gtk::Window window;
    FaviconImage icon(stub.url("/pages/blink.gif"));
    window.add(icon);
    window.show_all();
    ASSERT_TRUE(testing::serveUntil([&] { return icon.isLoaded(); }, 10s));
    // The cast gives null if the icon shows its picture with some other widget, so this tells an
    // animated favicon from a still one.
    auto* animated = dynamic_cast<AnimatedImage*>(icon.content());
    ASSERT_NE(animated, nullptr);
    // Three frames mean the first one plus at least two changes. No manual timers are passed here,
    // so the test waits in real time, with 5 s as its limit.
    EXPECT_TRUE(testing::serveUntil([&] { return animated->framesShown() >= 3; }, 5s))
        << "the frames turn on the main loop";
    window.remove();
}

} // namespace
} // namespace kv::app
