// Favicons loaded through the loopback stub in this process: a PNG and an SVG of any size end up
// stretched to exactly 16 × 16; a missing address, a failed request and a body that is no image
// keep the small spinner in the same 16 × 16 slot, stopped: a spinner left turning redraws the
// window every frame for as long as the tab lives.

#include "app/ui/FaviconImage.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

class FaviconImageDesktopTest : public ::testing::Test {
protected:
    // The session is started only when no desktop piece is missing; otherwise the fixture does
    // nothing and leaves the decision to KV_REQUIRE_DESKTOP in the test.
    void SetUp() override {
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }
};

// Writes a one-coloured image with an alpha channel. gdk_pixbuf_new leaves its pixels
// uninitialised, so the fill is needed for a defined picture. A failing ASSERT leaves just this
// helper, not the calling test.
void writePng(const std::filesystem::path& file, int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x3366ffff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text has been written
    // out before the stub is asked for it.
    std::ofstream(file) << text;
}

// Depth-first search that tests the widget itself before its children and returns the first
// spinner found. Null in gives null out, so the test can pass placeholder() without checking it.
Gtk::Spinner* spinnerIn(Gtk::Widget* widget) {
    if (!widget)
        return nullptr;
    if (auto* spinner = dynamic_cast<Gtk::Spinner*>(widget))
        return spinner;
    if (auto* container = dynamic_cast<Gtk::Container*>(widget))
        for (Gtk::Widget* child : container->get_children())
            if (auto* found = spinnerIn(child))
                return found;
    return nullptr;
}

TEST_F(FaviconImageDesktopTest, IconsFillTheSlotAndFailuresKeepTheSpinner) {
    KV_REQUIRE_DESKTOP();
    kv::test::TempDir pages;
    // Neither picture is square, which is what tells stretching from fitting: kept in proportion,
    // 40 × 20 would become 16 × 8 and 10 × 30 about 5 × 16.
    writePng(pages.path() / "wide.png", 40, 20);
    writeText(pages.path() / "tall.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="30">)"
                                         R"(<rect width="10" height="30" fill="#c03"/></svg>)");
    writeText(pages.path() / "broken.png", "this is not an image");
    // Two addresses fail on purpose, one with status 500 and one by dropping the connection before
    // the headers. The files just written are requested under /pages, and none.png is not among
    // them.
    kv::test::StubServer stub(
        {.scenario = {{"routes",
                       {{{"path", "/gone.ico"}, {"replies", {{{"status", 500}}}}},
                        {{"path", "/dropped.ico"}, {"replies", {{{"drop", "before_headers"}}}}}}}},
         .staticDir = pages.path()});

    struct Case {
        const char* name;
        std::optional<std::string> url;
        ImageLoadState expected;
    };
    // A missing address is expected to end as failed, not to stay loading. The wait below relies
    // on this, since a single view still loading holds it up.
    const Case cases[] = {
        {"PNG wider than high", stub.url("/pages/wide.png"), ImageLoadState::loaded},
        {"SVG higher than wide", stub.url("/pages/tall.svg"), ImageLoadState::loaded},
        {"no address", std::nullopt, ImageLoadState::failed},
        {"server error", stub.url("/gone.ico"), ImageLoadState::failed},
        {"connection dropped", stub.url("/dropped.ico"), ImageLoadState::failed},
        {"not an image", stub.url("/pages/broken.png"), ImageLoadState::failed},
        {"missing file", stub.url("/pages/none.png"), ImageLoadState::failed},
        {"not http", std::string("file:///etc/hostname"), ImageLoadState::failed},
    };

    Gtk::Window window;
    Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL, 4);
    // Declared after the window and the box, so the views are destroyed first and take themselves
    // out of the box.
    std::vector<std::unique_ptr<FaviconImage>> views;
    for (const auto& c : cases) {
        views.push_back(std::make_unique<FaviconImage>(c.url));
        row.pack_start(*views.back(), Gtk::PACK_SHRINK);
    }
    window.add(row);
    window.show_all();
    ASSERT_TRUE(testing::serveUntil(
        [&] {
            for (const auto& view : views)
                if (view->state() == ImageLoadState::loading)
                    return false;
            return true;
        },
        15s));
    testing::serveFor(50ms); // let the last layout run

    for (std::size_t i = 0; i < views.size(); ++i) {
        const auto& c = cases[i];
        FaviconImage& view = *views[i];
        EXPECT_EQ(view.state(), c.expected) << c.name;
        EXPECT_EQ(view.get_allocated_width(), 16) << c.name;
        EXPECT_EQ(view.get_allocated_height(), 16) << c.name;
        Gtk::Spinner* spinner = spinnerIn(view.placeholder());
        if (c.expected == ImageLoadState::loaded) {
            EXPECT_EQ(spinner, nullptr) << c.name;
            auto* image = dynamic_cast<Gtk::Image*>(view.content());
            ASSERT_NE(image, nullptr) << c.name;
            // The picture itself is measured, because the 16 × 16 allocation checked above would
            // also hold for an icon fitted inside the slot.
            auto pixbuf = image->get_pixbuf();
            ASSERT_TRUE(pixbuf) << c.name;
            EXPECT_EQ(pixbuf->get_width(), 16) << c.name << ": the icon is stretched, not fitted";
            EXPECT_EQ(pixbuf->get_height(), 16) << c.name;
        } else {
            ASSERT_NE(spinner, nullptr) << c.name;
            EXPECT_TRUE(spinner->get_mapped()) << c.name;
            EXPECT_FALSE(spinner->property_active().get_value()) << c.name << ": a failure stops the spinner";
            // 0.4 of the slot.
            EXPECT_LE(spinner->get_allocated_width(), 7) << c.name;
            // 0.4 × 16 is 6.4, so a limit of 7 allows for rounding up to a whole pixel.
            EXPECT_LE(spinner->get_allocated_height(), 7) << c.name;
        }
    }
}

} // namespace
} // namespace kv::app
