// The page-perception programs on a real web view showing a loopback page: CSS paths, which
// elements give boxes, page versus visible-area coordinates after scrolling, attribute records,
// failing programs, the whole-page picture, and the simple records against the accessibility bus.

#include "app/control/perception/PagePerception.h"

#include "app/browser/AgentScriptWorld.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/perception/PageScriptCall.h"
#include "app/control/perception/ScreenPlacement.h"
#include "app/services/Logger.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <future>
#include <map>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using desktop::BrowserDesktopWindow;
using desktop::serveUntil;

// Found through KV_SOURCE_DIR, or relative to the working directory when it is unset, so without
// the variable the tests have to run from the source root.
std::filesystem::path fixturePages() {
    return std::filesystem::path(std::getenv("KV_SOURCE_DIR") ? std::getenv("KV_SOURCE_DIR") : ".") /
           "tests" / "fixtures" / "pages";
}

// Runs an operation that completes on the main loop and returns what it handed over.
template <class T> T await(const std::function<void(std::function<void(T)>)>& start) {
    // For a T that is itself an optional this is an optional of an optional: a completion that
    // hands over none still sets it, so none and no completion stay apart.
    std::optional<T> result;
    start([&](T value) { result = std::move(value); });
    EXPECT_TRUE(serveUntil([&] { return result.has_value(); }, 20s)) << "no completion";
    return result.value_or(T{});
}

// emplace keeps the first box of a path, so duplicates vanish here; the one-box check for a#left
// therefore counts in the full list.
std::map<std::string, BrowserBoundingBox> bySelector(const std::vector<BrowserBoundingBox>& boxes) {
    std::map<std::string, BrowserBoundingBox> map;
    for (const auto& box : boxes)
        map.emplace(box.description, box);
    return map;
}

class PagePerceptionDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves the members unset on a machine without the desktop pieces, so each test calls
        // KV_REQUIRE_DESKTOP before it touches the view or the tab.
        if (!kv::test::missingDesktopPieces().empty())
            return;
        desktop::startBrowserDesktop();
        kv::test::StubServer::Options stubOptions;
        stubOptions.staticDir = fixturePages();
        stub = std::make_unique<kv::test::StubServer>(stubOptions);
        options = std::make_shared<WebViewOptions>();
        window = std::make_unique<BrowserDesktopWindow>(options, 1000, 700);
        tab = window->browser->createTab({});
        ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url("/pages/perception.html")));
        view = static_cast<KevoltaWebView&>(tab->webView()).webView();
        desktop::runScript(static_cast<KevoltaWebView&>(tab->webView()), "0");
    }
    // Undoes SetUp backwards: the tab before the window whose browser made it, and the server that
    // feeds the page last.
    void TearDown() override {
        tab.reset();
        window.reset();
        stub.reset();
    }

    std::vector<BrowserBoundingBox> htmlBoxes(bool onlyAriaHidden) {
        return await<std::vector<BrowserBoundingBox>>(
            [&](auto done) { getHTMLElementBoxes(view, onlyAriaHidden, std::move(done)); });
    }
    std::vector<SimpleElement> simpleElements() {
        auto elements = await<std::optional<std::vector<SimpleElement>>>(
            [&](auto done) { getSimpleElements(view, std::move(done)); });
        EXPECT_TRUE(elements.has_value());
        return elements.value_or(std::vector<SimpleElement>{});
    }
    // Runs the program anew on each call, so the record shows the scroll position of that moment;
    // the first element with the id wins.
    std::optional<SimpleElement> simpleElement(const std::string& id) {
        for (auto& element : simpleElements())
            if (element.domId == id)
                return element;
        return std::nullopt;
    }
    // The id of the element the selector selects in the page ("" for none).
    std::string selectedId(const std::string& selector) {
        // The path goes in as an argument, not spliced into the script text, so its backslashes
        // need no second escaping. A failed call gives "<error>", which no expected id equals.
        auto reply = await<PageScriptReply>([&](auto done) {
            callPageScript(view, "const e = document.querySelector(path); return e ? e.id : '';",
                           {{"path", selector}}, std::move(done));
        });
        return reply && *reply && (*reply)->is_string() ? (*reply)->get<std::string>() : "<error>";
    }
    void scrollTo(int y) {
        desktop::runScript(static_cast<KevoltaWebView&>(tab->webView()),
                           "window.scrollTo(0, " + std::to_string(y) + "); 0");
        // The predicate never holds, so the main loop runs for the whole 200 ms and the page gets
        // time to scroll before the next read.
        serveUntil([&] { return false; }, 200ms);
    }

    std::unique_ptr<kv::test::StubServer> stub;
    std::shared_ptr<WebViewOptions> options;
    std::unique_ptr<BrowserDesktopWindow> window;
    BrowserTabPtr tab;
    WebKitWebView* view = nullptr;
};

TEST_F(PagePerceptionDesktop, InteractiveBoxesAndTheirPaths) {
    KV_REQUIRE_DESKTOP();
    const auto all = htmlBoxes(false);
    const auto boxes = bySelector(all);
    struct Case {
        const char* name;
        std::string path;
        std::optional<platform::Rect> frame; // none: no box
        std::string selects;                 // id of the element the path selects
    };
    // The C++ text "a#\\31 a" is the CSS selector a#\31 a: 31 is the hexadecimal code of the digit
    // 1 and the space ends the escape, so it selects the id 1a. A CSS identifier cannot start with
    // a bare digit or hold a bare colon.
    const Case cases[] = {
        {"the walk stops at the element's own id", "button#ok", platform::Rect(50, 40, 120, 30), "ok"},
        {"the first div of its type has no index", "html > body > div", platform::Rect(0, 0, 400, 110), ""},
        {"the second div is indexed", "html > body > div:nth-of-type(2)", platform::Rect(0, 120, 400, 60),
         ""},
        {"an id starting with a digit is escaped", "a#\\31 a", platform::Rect(10, 130, 80, 20), "1a"},
        {"an id with a colon is escaped", "a#a\\:b", platform::Rect(100, 130, 80, 20), "a:b"},
        {"a link at negative x gives a box", "a#left", platform::Rect(-30, 200, 80, 20), "left"},
        {"a link that is not displayed gives none", "a#gone", std::nullopt, "gone"},
        {"an element inside an aria-hidden container still counts", "button#inner",
         platform::Rect(10, 245, 100, 30), "inner"},
    };
    for (const auto& c : cases) {
        auto found = boxes.find(c.path);
        // Compares presence both ways: a path with a frame must be in the map, and a#gone, which
        // has none, must be absent. Being fatal, it also guards the use of found below.
        ASSERT_EQ(found != boxes.end(), c.frame.has_value()) << c.name << ": " << c.path;
        if (c.frame) {
            EXPECT_EQ(found->second.frame, *c.frame) << c.name;
            EXPECT_EQ(found->second.selectors, std::vector<std::string>{c.path}) << c.name;
        }
        // Only cases that name an id are sent back through querySelector. It also finds elements
        // that are not displayed, so a#gone can be checked although it has no box.
        if (!c.selects.empty())
            EXPECT_EQ(selectedId(c.path), c.selects) << c.name;
    }
    // The link matches a, [href] and [class*="link"] but gives one box.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& b) { return b.description == "a#left"; }),
              1);
}

TEST_F(PagePerceptionDesktop, AriaHiddenBoxesNeedTheAttributeOnTheElementItself) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        std::vector<BrowserBoundingBox> boxes;
        std::vector<std::string> paths;
    };
    // The lists are fetched while the table is built. button#inner, which lies inside an
    // aria-hidden container, must be missing from both, and the paths are compared in order.
    const Case cases[] = {
        {"interactive and aria-hidden", htmlBoxes(true), {"div#hidden-btn"}},
        {"every aria-hidden element",
         await<std::vector<BrowserBoundingBox>>(
             [&](auto done) { getAriaHiddenSelectors(view, std::move(done)); }),
         {"div#menu", "div#hidden-btn"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> paths;
        for (const auto& box : c.boxes)
            paths.push_back(box.description);
        EXPECT_EQ(paths, c.paths) << c.name;
    }
    // The halves in 300.5 and 120.5 would be lost if positions or sizes were rounded to whole
    // pixels on the way.
    EXPECT_EQ(cases[0].boxes.at(0).frame, platform::Rect(0, 300.5, 120.5, 30));
}

TEST_F(PagePerceptionDesktop, BoxesArePageCoordinatesWhileSimpleElementsAreVisibleArea) {
    KV_REQUIRE_DESKTOP();
    // Scrolling separates the two coordinate systems, which agree at offset 0: the button at page
    // y 700 must still read 700 as a box but 700 - 500 = 200 as a simple element.
    scrollTo(500);
    const auto boxes = bySelector(htmlBoxes(false));
    ASSERT_TRUE(boxes.contains("button#far"));
    EXPECT_EQ(boxes.at("button#far").frame, platform::Rect(20, 700, 90, 25));
    EXPECT_EQ(boxes.at("button#far").frameWebViewCoordinates, platform::Rect(20, 700, 90, 25));
    const auto far = simpleElement("far");
    ASSERT_TRUE(far);
    EXPECT_EQ(far->minY, 200);
    EXPECT_EQ(far->minX, 20);
    const auto offset =
        await<std::optional<platform::Point>>([&](auto done) { getPageScrollOffset(view, std::move(done)); });
    EXPECT_EQ(offset, (platform::Point{0, 500}));
}

TEST_F(PagePerceptionDesktop, SimpleElementsReadAbsentAttributesAsEmpty) {
    KV_REQUIRE_DESKTOP();
    const auto elements = simpleElements();
    const auto plain = std::find_if(elements.begin(), elements.end(), [](const SimpleElement& e) {
        return e.minX == 500 && e.minY == 40 && e.width == 50;
    });
    ASSERT_NE(plain, elements.end());
    EXPECT_EQ(*plain, (SimpleElement{"", "", "", 500, 40, 50, 20}));
    const auto ok = simpleElement("ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (SimpleElement{"ok", "abs", "", 50, 40, 120, 30}));

    const auto rows = await<std::optional<nlohmann::json>>(
        [&](auto done) { getElementDescriptions(view, std::move(done)); });
    ASSERT_TRUE(rows && rows->is_array());
    EXPECT_EQ(rows->size(), elements.size());
}

TEST_F(PagePerceptionDesktop, AFailingProgramGivesNoBoxes) {
    KV_REQUIRE_DESKTOP();
    // Broken in the agent's own script world: the page's world cannot reach these programs.
    desktop::callInPage(
        static_cast<KevoltaWebView&>(tab->webView()),
        "Document.prototype.querySelectorAll = () => { throw new Error('refused'); }; return 0;", {},
        agentScriptWorld);
    // The capture has to be in place before the calls, since boxesFrom logs while it handles the
    // reply. A failing script still completes with an empty list, so await returns on the reply
    // instead of running into its 20 s limit.
    ScopedLoggerCapture capture;
    EXPECT_TRUE(htmlBoxes(true).empty());
    EXPECT_TRUE(await<std::vector<BrowserBoundingBox>>([&](auto done) {
                    getAriaHiddenSelectors(view, std::move(done));
                }).empty());
    EXPECT_TRUE(capture.contains("Error getting elements info: "));
    EXPECT_TRUE(capture.contains("refused"));
}

TEST_F(PagePerceptionDesktop, WholePagePictureLeavesTheViewAsItWas) {
    KV_REQUIRE_DESKTOP();
    GtkAllocation before;
    gtk_widget_get_allocation(GTK_WIDGET(view), &before);
    auto size = await<PageScriptReply>([&](auto done) {
        callPageScript(view, "return [document.body.scrollWidth, document.body.scrollHeight];", {},
                       std::move(done));
    });
    ASSERT_TRUE(size && *size);
    const auto picture = await<std::optional<platform::Image>>(
        [&](auto done) { takeFullPageSnapshot(view, std::move(done)); });
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), (**size)[0].get<int>());
    EXPECT_EQ(picture->height(), (**size)[1].get<int>());
    // Pins the fixture's height as well, so the script and the picture cannot agree on a wrong
    // size such as the 700 given to the window.
    EXPECT_EQ(picture->height(), 3000);
    GtkAllocation after;
    gtk_widget_get_allocation(GTK_WIDGET(view), &after);
    EXPECT_EQ(std::tie(after.x, after.y, after.width, after.height),
              std::tie(before.x, before.y, before.width, before.height));
    const auto tiff = tiffRepresentation(*picture);
    ASSERT_TRUE(tiff);
    // II opens a TIFF file stored in little-endian byte order; a big-endian one would open with
    // MM.
    EXPECT_EQ(std::string(tiff->begin(), tiff->begin() + 2), "II");
}

TEST_F(PagePerceptionDesktop, SimpleElementsAgreeWithAccessibilityExtents) {
    KV_REQUIRE_DESKTOP();
    const auto ok = simpleElement("ok");
    ASSERT_TRUE(ok);
    const auto origin = webViewScreenOrigin(GTK_WIDGET(view));
    ASSERT_TRUE(origin);
    // The lookup runs on another thread because the process asks about itself: its accessibility
    // answers come from the main loop, which serveUntil keeps running below, and a blocking query
    // from the main thread would wait on itself.
    auto frame = std::async(std::launch::async, []() -> std::optional<platform::Rect> {
        auto ax = platform::AtspiBackend::create();
        if (!ax)
            return std::nullopt;
        platform::PrefetchSpec spec;
        spec.attributes = {"AXRole", "AXTitle", "AXFrame"};
        // Shorter than the 90 s for which the main loop is served, so a lookup that finds nothing
        // can give up and return none before frame.get() is reached.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto app = (*ax)->application(getpid()))
                if (auto nodes = (*ax)->prefetchSubtree(*app, spec))
                    for (const auto& node : *nodes) {
                        auto title = node.find("AXTitle");
                        auto rect = node.find("AXFrame");
                        if (title && *title && **title == platform::AxValue("OK") && rect && *rect)
                            if (auto* r = (**rect).as<platform::Rect>())
                                return *r;
                    }
            std::this_thread::sleep_for(200ms);
        }
        return std::nullopt;
    });
    serveUntil([&] { return frame.wait_for(0s) == std::future_status::ready; }, 90s);
    const auto rect = frame.get();
    ASSERT_TRUE(rect) << "the button is not on the accessibility bus";
    // Simple elements count from the view's visible corner, so the view's screen origin is added:
    // with an origin of (100, 200) the button at (50, 40) is expected at (150, 240), give or take
    // one pixel.
    EXPECT_NEAR(rect->minX(), origin->x + ok->minX, 1);
    EXPECT_NEAR(rect->minY(), origin->y + ok->minY, 1);
    EXPECT_NEAR(rect->width(), ok->width, 1);
    EXPECT_NEAR(rect->height(), ok->height, 1);
}

} // namespace
} // namespace kv::app
