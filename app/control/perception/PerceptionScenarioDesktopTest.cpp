// The vision sensor on a real tab: a loopback form page with buttons, links, an aria-hidden menu,
// an editable area and a tab made of plain elements, scrolled down. The set-of-marks observation and the
// highlight picture number every interactive element where it is shown, the page boxes of elements in the
// accessibility tree take their accessibility numbers, labels equal map keys, and the map's selectors select
// the elements. Also: the pointer drawn at its place, and the whole-page picture.

#include "app/control/perception/VisionSensor.h"

#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/AccessibilityTreeText.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/control/perception/PagePerception.h"
#include "app/control/perception/PageScriptCall.h"
#include "app/control/perception/ScreenPlacement.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/core/Base64.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <future>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using desktop::BrowserDesktopWindow;
using desktop::serveUntil;
using platform::Rect;

template <class F> auto offMain(F&& fn) {
    auto result = std::async(std::launch::async, std::forward<F>(fn));
    serveUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 120s);
    return result.get();
}

class PerceptionScenarioDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        desktop::startBrowserDesktop();
        kv::test::StubServer::Options stubOptions;
        stubOptions.staticDir =
            std::filesystem::path(std::getenv("KV_SOURCE_DIR") ? std::getenv("KV_SOURCE_DIR") : ".") /
            "tests" / "fixtures" / "pages";
        stub = std::make_unique<kv::test::StubServer>(stubOptions);
        options = std::make_shared<WebViewOptions>();
        window = std::make_unique<BrowserDesktopWindow>(options, 1000, 700);
        tab = window->browser->createTab({});
        ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url("/pages/perception-form.html")));
        view = &static_cast<KevoltaWebView&>(tab->webView());
        desktop::runScript(*view, "window.scrollTo(0, 500); 0");
        serveUntil([] { return false; }, 300ms);
        // The bus is read off the main thread, as the agents read it.
        auto ax = offMain([] { return platform::AtspiBackend::create(); });
        ASSERT_TRUE(ax) << static_cast<int>(ax.error());
        backend = std::shared_ptr<platform::AccessibilityBackend>(std::move(*ax));
        // The tab finds its page root on the bus as the application's tabs do.
        window->environment->webContentLocator = std::make_shared<WebContentLocator>(backend, ::getpid());
    }
    void TearDown() override {
        tab.reset();
        window.reset();
        stub.reset();
    }

    // The element's place in the visible area, by id.
    std::optional<Rect> shownAt(const std::string& id) {
        auto elements = await<std::optional<std::vector<SimpleElement>>>(
            [&](auto done) { getSimpleElements(view->webView(), std::move(done)); });
        for (const auto& element : elements.value_or(std::vector<SimpleElement>{}))
            if (element.domId == id)
                return Rect(element.minX, element.minY, element.width, element.height);
        return std::nullopt;
    }
    std::string selectedId(const std::string& selector) {
        auto reply = await<PageScriptReply>([&](auto done) {
            callPageScript(view->webView(), "const e = document.querySelector(path); return e ? e.id : '';",
                           {{"path", selector}}, std::move(done));
        });
        return reply && *reply && (*reply)->is_string() ? (*reply)->get<std::string>() : "<error>";
    }
    template <class T> T await(const std::function<void(std::function<void(T)>)>& start) {
        std::optional<T> result;
        start([&](T value) { result = std::move(value); });
        EXPECT_TRUE(serveUntil([&] { return result.has_value(); }, 20s));
        return result.value_or(T{});
    }
    // The accessibility numbering of the page, with web-view rectangles; waits for the tree.
    // The accessibility-tree text of the page with its numbered boxes; web-view rectangles are
    // taken from the web view's place on the screen, the page's root element spanning the whole
    // document. Waits until the tree is on the bus.
    std::pair<std::string, NumberedBoxes> accessibilityTreeText() {
        const auto shown = webViewScreenFrame(view->widget());
        return offMain([this, shown] {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            std::pair<std::string, NumberedBoxes> result;
            while (std::chrono::steady_clock::now() < deadline) {
                if (auto web = tab->webViewElement()) {
                    AccessibilityNumbering numbering;
                    result.first = accessibilityTreeToHTML(*web, numbering, shown, shown);
                    result.second = std::move(numbering.idToBoundingBox);
                    if (result.first.find("Sign in") != std::string::npos)
                        return result;
                }
                std::this_thread::sleep_for(200ms);
            }
            return result;
        });
    }

    std::unique_ptr<kv::test::StubServer> stub;
    std::shared_ptr<WebViewOptions> options;
    std::unique_ptr<BrowserDesktopWindow> window;
    BrowserTabPtr tab;
    KevoltaWebView* view = nullptr;
    std::shared_ptr<platform::AccessibilityBackend> backend;
    VisionServices services;
};

TEST_F(PerceptionScenarioDesktop, SetOfMarksNumbersEveryInteractiveElementWhereItIsShown) {
    KV_REQUIRE_DESKTOP();
    const auto [text, ax] = accessibilityTreeText();
    std::optional<long long> signInNumber;
    for (const auto& [key, box] : ax)
        if (box.description.find("Sign in") != std::string::npos)
            signInNumber = key;
    ASSERT_TRUE(signInNumber) << "the Sign in button is not numbered in the tree text:\n" << text;
    EXPECT_NE(text.find("<button id=" + std::to_string(*signInNumber) + " title=\"Sign in\">"),
              std::string::npos)
        << "the text shows the button under its number:\n"
        << text;

    VisionSensor sensor(tab, VisionSensor::defaultImageMaxLength, services);
    const auto observation =
        offMain([&] { return sensor.getImageAugmentedObservation(ax, HTMLSelectionType::all, 0.5); });
    ASSERT_TRUE(observation.image && observation.text);
    const auto decoded = platform::Image::decode(*platform::base64Decode(*observation.text));
    ASSERT_TRUE(decoded);

    std::map<std::string, long long> numberOf;
    for (const auto& [key, box] : observation.boxes) {
        ASSERT_EQ(box.selectors.size(), 1u);
        const std::string id = selectedId(box.selectors[0]);
        ASSERT_FALSE(id.empty()) << box.selectors[0] << " selects nothing";
        numberOf[id] = key;
        const auto shown = shownAt(id);
        ASSERT_TRUE(shown) << id;
        EXPECT_NEAR(box.frame.minX(), shown->minX(), 1) << id;
        EXPECT_NEAR(box.frame.minY(), shown->minY(), 1) << id << ": drawn where it is on screen";
        // The left side of the box's stroke ring, in the page boxes' green.
        const auto ring = decoded->pixel(int(shown->minX()) - 2, int(shown->midY()));
        EXPECT_LT(ring.r, 90) << id;
        EXPECT_GT(ring.g, 160) << id;
        EXPECT_LT(ring.b, 90) << id;
    }
    // The page's own report of what a user can act on: an editable area and a tab made of plain
    // elements too.
    for (const char* id : {"user", "password", "signin", "cancel", "forgot", "help", "menu-home", "menu-news",
                           "menu-close", "notes", "overview"})
        EXPECT_TRUE(numberOf.contains(id)) << id << " has no number";
    EXPECT_EQ(numberOf["signin"], *signInNumber) << "the page box takes the accessibility number";
    EXPECT_GE(numberOf["menu-home"], static_cast<long long>(ax.size())) << "hidden items get fresh numbers";
}

TEST_F(PerceptionScenarioDesktop, HiddenMenuBoxesAreTakenInAtTheirPlaceOnScreen) {
    KV_REQUIRE_DESKTOP();
    VisionSensor sensor(tab, VisionSensor::defaultImageMaxLength, services);
    const auto observation = offMain([&] {
        return sensor.getImageAugmentedObservation({}, HTMLSelectionType::ariaHiddenInteractable, 0.5);
    });
    ASSERT_EQ(observation.boxes.size(), 3u);
    for (const auto& [key, box] : observation.boxes) {
        const std::string id = selectedId(box.selectors.at(0));
        const auto shown = shownAt(id);
        ASSERT_TRUE(shown) << id;
        EXPECT_EQ(box.frame, *shown) << id << ": the scroll offset is taken out";
    }
}

TEST_F(PerceptionScenarioDesktop, HighlightLabelsAreTheMapKeysAndHiddenItemsAreShownInPlace) {
    KV_REQUIRE_DESKTOP();
    accessibilityTreeText(); // the tree is on the bus
    VisionSensor sensor(tab, VisionSensor::defaultImageMaxLength, services);
    const auto picture = offMain([&] { return sensor.captureWebViewWindow(WithCursor::no); });
    ASSERT_TRUE(picture);
    const auto result = offMain([&] { return sensor.boxesToHighlight(*picture); });
    ASSERT_FALSE(result.drawn.empty());
    std::vector<long long> keys, labels;
    for (const auto& [key, box] : result.boxes)
        keys.push_back(key);
    for (const auto& box : result.drawn)
        labels.push_back(box.id.value_or(-1));
    EXPECT_EQ(labels, keys);
    int hidden = 0;
    for (const auto& box : result.drawn) {
        if (box.type != ElementType::HTML)
            continue;
        ++hidden;
        const auto shown = shownAt(selectedId(box.selectors.at(0)));
        ASSERT_TRUE(shown);
        EXPECT_EQ(box.frame, *shown);
    }
    EXPECT_EQ(hidden, 3);
    // The Sign in button's accessibility box lands on the button in the picture.
    const auto signIn = shownAt("signin");
    ASSERT_TRUE(signIn);
    bool found = false;
    for (const auto& box : result.drawn)
        if (box.type == ElementType::UIElement && box.description.find("Sign in") != std::string::npos) {
            found = true;
            EXPECT_NEAR(box.frame.minX(), signIn->minX(), 1);
            EXPECT_NEAR(box.frame.minY(), signIn->minY(), 1);
        }
    EXPECT_TRUE(found);
}

TEST_F(PerceptionScenarioDesktop, ThePointerIsDrawnAtItsPlaceInTheWebView) {
    KV_REQUIRE_DESKTOP();
    const auto origin = webViewScreenOrigin(view->widget());
    ASSERT_TRUE(origin);
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, int(origin->x) + 300,
                 int(origin->y) + 400);
    XFlush(display);
    serveUntil([] { return false; }, 300ms);
    const auto cursor = readCursorImage();
    ASSERT_TRUE(cursor);
    ASSERT_EQ(cursor->pointer.x, origin->x + 300);

    VisionSensor sensor(tab, VisionSensor::defaultImageMaxLength, services);
    const auto shot = offMain([&] { return sensor.captureWebViewWindow(WithCursor::yes); });
    ASSERT_TRUE(shot);
    int opaque = 0;
    for (int y = 0; y < cursor->image.height(); ++y)
        for (int x = 0; x < cursor->image.width(); ++x) {
            const auto pixel = cursor->image.pixel(x, y);
            if (pixel.a != 255)
                continue;
            ++opaque;
            EXPECT_EQ(shot->pixel(300 - int(cursor->hotSpot.x) + x, 400 - int(cursor->hotSpot.y) + y), pixel)
                << "cursor pixel (" << x << ", " << y << ")";
        }
    EXPECT_GT(opaque, 0);
}

TEST_F(PerceptionScenarioDesktop, WholePageIsATiffOfTheScrollSize) {
    KV_REQUIRE_DESKTOP();
    VisionSensor sensor(tab, VisionSensor::defaultImageMaxLength, services);
    const auto tiff = offMain([&] { return sensor.fullScreenshot(); });
    ASSERT_TRUE(tiff);
    EXPECT_EQ(std::string(tiff->begin(), tiff->begin() + 2), "II");
    platform::GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(tiff->data(), tiff->size(), nullptr));
    platform::GObjectPtr<GdkPixbuf> decoded(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(gdk_pixbuf_get_height(decoded.get()), 2400);
}

} // namespace
} // namespace kv::app
