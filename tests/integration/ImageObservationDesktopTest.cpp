// A screenshot of our own browser window showing a page goes through the image operations the way
// an agent's observation does: fitted into the 512 x 384 canvas as JPEG, and compressed to base 64
// under the requests' limit, on a worker thread while the window's main loop keeps turning. The
// canvas is kept under the build tree for review.

#include "app/services/images/ImageCompression.h"
#include "app/services/images/ImageProcessing.h"
#include "platform/core/Base64.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/integration/WebPageLoop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

using namespace std::chrono_literals;
using kv::app::BitmapFileType;
using kv::app::ImageProcessing;
using kv::platform::Image;

// Pixels of the page's text: dark on the white page.
int darkPixels(const Image& image) {
    int count = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const auto p = image.pixel(x, y);
            count += p.r < 80 && p.g < 80 && p.b < 80;
        }
    return count;
}

void keep(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class ImageObservation : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kv::test::startWebPageLoop(); }
};

TEST_F(ImageObservation, WindowScreenshotBecomesTheCanvasAndTheCompressedText) {
    KV_REQUIRE_DESKTOP();
    kv::test::StubServer::Options options;
    options.staticDir = kv::test::sourceDir() / "tests" / "fixtures" / "pages";
    kv::test::StubServer stub(options);
    kv::app::BrowserWindow window;
    window.show();
    ASSERT_TRUE(kv::test::loadPage(window, stub.url("/pages/long.html")));

    auto capture = kv::platform::X11ScreenCapture::open(kv::platform::CaptureMethod::getImage);
    ASSERT_TRUE(capture);
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window.gobj())));
    // The page is painted a little after it has loaded: wait until its text shows.
    std::optional<Image> screenshot;
    kv::test::serveMainLoopUntil(
        [&] {
            auto shot = capture->captureWindow(xid);
            if (shot && darkPixels(*shot) > 200)
                screenshot = std::move(*shot);
            return screenshot.has_value();
        },
        15s);
    ASSERT_TRUE(screenshot) << "the window never showed the page's text";

    struct Observation {
        std::optional<std::vector<uint8_t>> canvas;
        std::optional<std::string> text;
    };
    const Observation observed = kv::test::onWorker([&] {
        return Observation{ImageProcessing::convertImageToData(*screenshot, true, BitmapFileType::jpeg, 1.0),
                           kv::app::compressImageToBase64(*screenshot, 5'000'000)};
    });

    ASSERT_TRUE(observed.canvas);
    keep(kv::test::binaryDir() / "test-artefacts" / "ImageObservation" / "canvas.jpg", *observed.canvas);
    const auto canvas = Image::decode(*observed.canvas);
    ASSERT_TRUE(canvas);
    ASSERT_EQ(canvas->width(), 512);
    ASSERT_EQ(canvas->height(), 384);
    // The window is wider than 4:3, so the picture spans the width and a black strip fills the bottom.
    const double scale = std::min(512.0 / screenshot->width(), 384.0 / screenshot->height());
    const int pictureHeight = int(std::lround(screenshot->height() * scale));
    ASSERT_LT(pictureHeight, 380) << "the window is not wider than the canvas's aspect";
    for (int y = pictureHeight + 2; y < 384; y += 3)
        for (int x = 0; x < 512; x += 7) {
            const auto p = canvas->pixel(x, y);
            ASSERT_LT(p.r + p.g + p.b, 24) << "not black at " << x << "," << y;
        }
    // Above the strip: the page, white with dark text.
    const Image picture = canvas->cropped(0, 0, 512, pictureHeight - 2);
    EXPECT_GT(darkPixels(picture), 20);
    const auto middle = canvas->pixel(256, pictureHeight / 2);
    EXPECT_GT(middle.r + middle.g + middle.b, 3 * 180) << "the page's background is not white";

    ASSERT_TRUE(observed.text);
    EXPECT_LE(observed.text->size(), 5'000'000u);
    const auto bytes = kv::platform::base64Decode(*observed.text);
    ASSERT_TRUE(bytes);
    const auto full = Image::decode(*bytes);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width(), screenshot->width());
    EXPECT_EQ(full->height(), screenshot->height());
}

} // namespace
