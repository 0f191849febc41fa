// Downloads as a person meets them: links of a loopback page, clicked with the real pointer, start a
// whole file, one whose connection breaks and one that never ends. The tool bar's popover lists each
// with its name, its state and size ("Done · 300.0 kB", "Failed: …", "Downloading · …"), and once it
// closes the page looks as it did before it opened. Screenshots of the open and the closed popover
// are saved.

#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <X11/Xlib.h>
#include <cairomm/surface.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace keys = platform::keysym;

nlohmann::json attachment(const std::string& name, nlohmann::json reply) {
    reply["headers"] = {{"Content-Type", "application/octet-stream"},
                        {"Content-Disposition", "attachment; filename=\"" + name + "\""}};
    return {{"method", "GET"}, {"path", "/files/" + name}, {"replies", nlohmann::json::array({reply})}};
}

nlohmann::json downloadRoutes() {
    return nlohmann::json::array({
        attachment("report.bin", {{"body", std::string(300000, 'r')}}),
        attachment("broken.bin", {{"body", std::string(200000, 'b')}, {"drop_after_bytes", 5000}}),
    });
}

// The window's top-left corner on the screen: the screenshots hold the window only.
platform::Point windowOrigin(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    int x = 0, y = 0;
    Window child = 0;
    if (display) {
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        XCloseDisplay(display);
    }
    return {double(x), double(y)};
}

// How many pixels of the area (screen coordinates) differ between two screenshots of the window;
// -1 when their sizes differ.
int changedPixels(const std::filesystem::path& before, const std::filesystem::path& after,
                  platform::Rect area, platform::Point origin) {
    const auto first = Cairo::ImageSurface::create_from_png(before.string());
    const auto second = Cairo::ImageSurface::create_from_png(after.string());
    if (first->get_width() != second->get_width() || first->get_height() != second->get_height())
        return -1;
    const int left = std::max(0, int(area.minX() - origin.x));
    const int top = std::max(0, int(area.minY() - origin.y));
    const int right = std::min(first->get_width(), int(area.maxX() - origin.x));
    const int bottom = std::min(first->get_height(), int(area.maxY() - origin.y));
    int changed = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const unsigned char* a = first->get_data() + y * first->get_stride() + x * 4;
            const unsigned char* b = second->get_data() + y * second->get_stride() + x * 4;
            changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 24;
        }
    return changed;
}

TEST(DownloadsDesktopTest, ThePopoverListsNameStateAndSizeAndLeavesThePageClean) {
    KV_REQUIRE_DESKTOP();
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}}, downloadRoutes());
    auto app = machine.start();
    ASSERT_TRUE(shown(*app, "AXTextField", "Address", 20s)) << app->describeTree();
    openAddress(*app, machine.stub.url("/pages/downloads.html"));

    const auto requested = [&](const std::string& path) {
        const auto requests = machine.stub.requests();
        return std::ranges::any_of(requests,
                                   [&](const auto& request) { return request.value("path", "") == path; });
    };
    const std::pair<const char*, const char*> links[] = {{"Get the report", "/files/report.bin"},
                                                         {"Get the broken file", "/files/broken.bin"},
                                                         {"Get the endless file", "/files/slow.bin"}};
    for (const auto& [link, path] : links) {
        auto found = shown(*app, "AXLink", link, 15s);
        ASSERT_TRUE(found) << link << ": " << app->describeTree();
        // A click a busy page lets go by (the window taking the focus) is given again until the stub hears
        // the download's request.
        bool heard = false;
        for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
            ASSERT_TRUE(app->click(*found)) << link;
            heard = eventually([&] { return requested(path); }, 10s);
        }
        ASSERT_TRUE(heard) << link << " was clicked three times and its file never asked for";
    }
    auto downloads = shown(*app, "AXButton", "Downloads", 20s);
    ASSERT_TRUE(downloads) << "the tool bar's downloads button: " << app->describeTree();
    auto page = shown(*app, "AXWebArea", "Downloads");
    ASSERT_TRUE(page) << app->describeTree();
    // Below the page's loading bar, which the endless download keeps moving.
    const platform::Rect content{{page->frame.minX(), page->frame.minY() + 8},
                                 {page->frame.width(), page->frame.height() - 8}};
    const platform::Point origin = windowOrigin(app->window());
    // The page as it stands once it stopped changing (the clicked link's focus ring, the last paint).
    std::filesystem::path before = app->screenshot("page-before-popover");
    ASSERT_TRUE(eventually(
        [&] {
            const auto again = app->screenshot("page-before-popover-again");
            const bool steady = changedPixels(before, again, content, origin) == 0;
            before = app->screenshot("page-before-popover");
            return steady && changedPixels(again, before, content, origin) == 0;
        },
        20s))
        << "the page never stopped changing";
    ASSERT_TRUE(app->click(*downloads));
    for (const char* name : {"report.bin", "broken.bin", "slow.bin"})
        EXPECT_TRUE(shown(*app, "AXGroup", name, 10s)) << name << ": " << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXStaticText", "Done · 300.0\u00a0kB", 20s)) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXStaticText", "Failed: Connection terminated unexpectedly", 20s))
        << app->describeTree();
    app->screenshot("downloads-popover");

    // Closed, the popover leaves nothing behind on the page: it looks as before once the window has
    // repainted (the deadline only guards against a page that never comes clean).
    ASSERT_TRUE(app->press(keys::Escape));
    EXPECT_TRUE(
        eventually([&] { return !app->find("AXGroup", "report.bin", 200ms, Presence::onScreen); }, 10s))
        << "the popover closes";
    int changed = -1;
    eventually(
        [&] {
            changed = changedPixels(before, app->screenshot("downloads-closed"), content, origin);
            return changed == 0;
        },
        10s);
    EXPECT_EQ(changed, 0) << "pixels of the page differ once the popover closed";
}

} // namespace
} // namespace kv::test
