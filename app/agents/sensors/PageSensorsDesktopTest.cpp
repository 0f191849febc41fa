// The page sensors on real web views showing loopback pages: the page script's boxes on a page of
// edge cases (selectors, ids, a shadow root, a frame, hidden, covered and scrolling elements), the
// agreement of its selectors with the HTML extractor's matcher, and the shop page read by both
// sensors after the user clicks into its search field.

#include "app/agents/sensors/CssSelector.h"
#include "app/agents/sensors/Memory.h"
#include "app/agents/sensors/TextSensor.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/PageScripts.h"
#include "app/control/perception/InteractiveElementBoxes.h"
#include "app/control/perception/PagePerception.h"
#include "app/control/perception/PageScriptCall.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <fstream>
#include <future>
#include <map>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using desktop::BrowserDesktopWindow;
using desktop::serveUntil;

// Runs fn on another thread while this one keeps serving the main loop. The sensors need this:
// getATreeAndMapping refuses the main thread and also waits for work done on it. Since get()
// returns only when fn has ended, fn may capture the caller's locals by reference. An exception
// from fn is thrown again here.
template <class F> auto offMain(F fn) -> std::invoke_result_t<F> {
    auto result = std::async(std::launch::async, std::move(fn));
    serveUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 120s);
    return result.get();
}

std::map<std::string, BrowserBoundingBox> byDescription(const std::vector<BrowserBoundingBox>& boxes) {
    std::map<std::string, BrowserBoundingBox> map;
    // emplace keeps the first box of a description and drops later ones, so elements looked up
    // through this map need distinct texts on the test page.
    for (const auto& box : boxes)
        map.emplace(box.description, box);
    return map;
}

// Saves what the tab shows as a test artefact.
void saveScreenshot(BrowserTab& tab, const std::string& name) {
    // The outer optional tells that the callback has run, the inner one whether it brought a
    // picture.
    std::optional<std::optional<platform::Image>> picture;
    tab.pageAccess().screenshot([&](std::optional<platform::Image> image) { picture = std::move(image); });
    serveUntil([&] { return picture.has_value(); }, 10s);
    // A picture that did not come in time or could not be taken is skipped without failing the
    // test, as the artefact is only an aid.
    if (!picture || !*picture)
        return;
    if (auto png = (*picture)->encodePng())
        std::ofstream(kv::test::artefactDir() / (name + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// Gives each test a stub server with the fixture pages, a browser window and, after open(), a tab.
// The calls that wait for the main thread go through offMain.
class PageSensorsDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        // The members stay null on this path, which is why each test starts with
        // KV_REQUIRE_DESKTOP before it touches them.
        if (!kv::test::missingDesktopPieces().empty())
            return;
        desktop::startBrowserDesktop();
        kv::test::StubServer::Options stubOptions;
        // Without KV_SOURCE_DIR the fixtures are looked for below the current directory.
        const char* source = std::getenv("KV_SOURCE_DIR");
        stubOptions.staticDir = std::filesystem::path(source ? source : ".") / "tests/fixtures/pages";
        stub = std::make_unique<kv::test::StubServer>(stubOptions);
        // A failed creation becomes a null pointer, so the assertion below can report it on the
        // test's own thread.
        auto backend = offMain([]() -> std::shared_ptr<platform::AccessibilityBackend> {
            auto made = platform::AtspiBackend::create();
            return made ? std::shared_ptr<platform::AccessibilityBackend>(std::move(*made)) : nullptr;
        });
        ASSERT_TRUE(backend) << "no accessibility bus";
        window = std::make_unique<BrowserDesktopWindow>(std::make_shared<WebViewOptions>(), 1000, 700);
        // The web content is located in the accessibility tree of this very process, hence its own
        // pid. The locator is set before open() creates a tab.
        window->environment->webContentLocator = std::make_shared<WebContentLocator>(backend, ::getpid());
    }
    void TearDown() override {
        // Taken down against the order of creation: the tab goes before the window it belongs to,
        // and the server that feeds the pages goes last.
        tab.reset();
        window.reset();
        stub.reset();
    }

    void open(const char* page) {
        tab = window->browser->createTab({});
        ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url(std::string("/pages/") + page)));
        desktop::runScript(static_cast<KevoltaWebView&>(tab->webView()), "0");
    }
    std::vector<BrowserBoundingBox> pageBoxes() {
        return offMain([&] { return findInteractiveElementBoxes(tab); });
    }
    WebKitWebView* view() { return static_cast<KevoltaWebView&>(tab->webView()).webView(); }

    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<BrowserDesktopWindow> window;
    BrowserTabPtr tab;
};

// Looks up each expected element by its description and compares selector and frame. Elements a
// user could not act on must be absent from the list.
TEST_F(PageSensorsDesktop, ThePageScriptReportsWhatAUserCanActOn) {
    KV_REQUIRE_DESKTOP();
    open("interactive.html");
    saveScreenshot(*tab, "interactive");
    const auto boxes = byDescription(pageBoxes());
    struct Case {
        const char* name;
        const char* description;
        std::optional<std::string> selector; // none: not reported
        // When none, the frame is not checked.
        std::optional<platform::Rect> frame = std::nullopt;
    };
    // A selector starts at the nearest id: the second button in #bar becomes "#bar >" plus its
    // tag, classes and position among siblings of its tag, while an element with its own id is
    // just that id, even if another shares it. Frames are in page coordinates: the button in the
    // iframe is expected at (270, 90), which is 20 right of and 10 below the iframe's corner at
    // (250, 80).
    const Case cases[] = {
        {"the worked example", "Second", "#bar > button.btn.primary:nth-of-type(2)",
         platform::Rect(120, 5, 100, 30)},
        {"its first sibling", "First", "#bar > button.btn:nth-of-type(1)", platform::Rect(10, 5, 100, 30)},
        {"an id wins though another element has it", "twin one", "#twin"},
        {"the other one with the same id", "twin two", "#twin"},
        {"inside a shadow root", "In the shadow", "#shadowed", platform::Rect(10, 80, 150, 30)},
        {"inside a same-origin frame, in page coordinates", "In the frame", "#framed",
         platform::Rect(270, 90, 120, 30)},
        {"the frame itself, named by its tag", "iframe", "#frame", platform::Rect(250, 80, 300, 60)},
        {"hidden by visibility", "invisible", std::nullopt},
        {"not displayed", "undisplayed", std::nullopt},
        {"of zero height", "flat", std::nullopt},
        {"covered by another element", "covered", std::nullopt},
        {"tabindex -1", "minus one", std::nullopt},
        {"tabindex 0", "zero", "#focusable"},
        {"an aria state attribute", "pressed", "#pressed"},
        {"onclick", "clicker", "#clicker"},
        {"a scrolling box", "tall content", "#scroller"},
        {"a box that clips but does not scroll", "clipped content", std::nullopt},
        {"no text: the alt text", "Company logo", "#pic"},
    };
    for (const auto& c : cases) {
        const auto found = boxes.find(c.description);
        // One comparison covers both directions: an expected element that is missing and an
        // unwanted one that is reported.
        ASSERT_EQ(found != boxes.end(), c.selector.has_value()) << c.name;
        // Absent as expected; without this, the lines below would dereference end() and an empty
        // selector.
        if (found == boxes.end())
            continue;
        EXPECT_EQ(found->second.selectors, std::vector<std::string>{*c.selector}) << c.name;
        if (c.frame)
            EXPECT_EQ(found->second.frame, *c.frame)
                << c.name << " " << platform::toString(found->second.frame);
    }
}

// Runs each selector through two engines, the page's own querySelectorAll and CssSelector on the
// page's HTML. Each must find exactly one element, and the data-k marks must show that it is the
// same one.
TEST_F(PageSensorsDesktop, EverySelectorOfThePageScriptSelectsItsElementInTheExtractor) {
    KV_REQUIRE_DESKTOP();
    open("agreement.html");
    const auto boxes = pageBoxes();
    // Keeps the loop below from passing on an empty or nearly empty list.
    ASSERT_GE(boxes.size(), 20u);
    nlohmann::json selectors = nlohmann::json::array();
    for (const auto& box : boxes)
        selectors.push_back(box.selectors.at(0));

    // What the page selects with each selector: the data-k marks of the matches.
    std::optional<PageScriptReply> reply;
    // The selectors travel as one JSON text that the script parses. The reply is a list of mark
    // lists in the order of the selectors, so index i means the same box in boxes, selectors and
    // pageMatches.
    callPageScript(view(),
                   "return JSON.parse(list).map((s) => Array.from(document.querySelectorAll(s))"
                   ".map((e) => e.getAttribute('data-k')));",
                   {{"list", selectors.dump()}}, [&](PageScriptReply r) { reply = std::move(r); });
    ASSERT_TRUE(serveUntil([&] { return reply.has_value(); }, 10s));
    // The first check is for the reply itself, the second for the value inside it; only then may
    // ***reply be read.
    ASSERT_TRUE(*reply && **reply);
    const nlohmann::json pageMatches = ***reply;

    // Taken from the same loaded page, so that both engines judge the same elements.
    std::optional<std::optional<std::string>> html;
    tab->pageAccess().getOuterHTML([&](std::optional<std::string> text) { html = std::move(text); });
    ASSERT_TRUE(serveUntil([&] { return html.has_value(); }, 10s));
    ASSERT_TRUE(*html);
    const HtmlDocument document(**html);

    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const std::string selector = selectors[i];
        ASSERT_EQ(pageMatches[i].size(), 1u) << selector << " in the page";
        auto parsed = CssSelector::parse(selector);
        ASSERT_TRUE(parsed) << selector << ": " << parsed.error().description;
        const auto matched = parsed->select(document);
        ASSERT_EQ(matched.size(), 1u) << selector << " in the extractor";
        const auto mark = matched[0].attribute("data-k");
        // An element without data-k gives null on both sides: getAttribute returns null in the
        // page, and the missing attribute is turned into a null JSON value here.
        EXPECT_EQ(pageMatches[i][0], mark ? nlohmann::json(std::string(*mark)) : nlohmann::json())
            << selector;
    }
}

// A page that replaces the functions an agent reads it with (JSON.stringify, getBoundingClientRect,
// querySelector and querySelectorAll, CSS.escape) changes neither what the agent's programs report
// nor what they click: they run in a script world of their own.
TEST_F(PageSensorsDesktop, APageThatReplacesTheReadingFunctionsMisleadsNoAgentProgram) {
    KV_REQUIRE_DESKTOP();
    open("hostile-world.html");
    const platform::Rect real(40, 60, 120, 40);
    const platform::Rect colon(40, 140, 120, 40);

    const auto interactive = byDescription(pageBoxes());
    // A box with this description could only come from the page's replacement function.
    EXPECT_FALSE(interactive.contains("Forged")) << "the page's JSON.stringify made the list";
    ASSERT_TRUE(interactive.contains("Real"));
    EXPECT_EQ(interactive.at("Real").selectors, std::vector<std::string>{"#real"});
    EXPECT_EQ(interactive.at("Real").frame, real) << platform::toString(interactive.at("Real").frame);
    // In a form with a field named id, the property form.id gives that field instead of a text.
    // The selector therefore has to ignore it and, with no id on the way up, spell out the path
    // from html.
    ASSERT_TRUE(interactive.contains("In form"));
    EXPECT_EQ(interactive.at("In form").selectors, std::vector<std::string>{"html > body > form > button"})
        << "the form's field named id is not the form's id";

    // The second program that lists elements, called directly with a callback. Its selectors put
    // the tag before the id: "button#real" where the first program gives "#real".
    std::optional<std::vector<BrowserBoundingBox>> marked;
    getHTMLElementBoxes(view(), false,
                        [&](std::vector<BrowserBoundingBox> boxes) { marked = std::move(boxes); });
    ASSERT_TRUE(serveUntil([&] { return marked.has_value(); }, 10s));
    std::map<std::string, platform::Rect> bySelector;
    for (const auto& box : *marked)
        bySelector.emplace(box.selectors.at(0), box.frame);
    // Counted before the lookups below, because operator[] adds an entry for a selector that is
    // missing.
    ASSERT_EQ(bySelector.size(), 5u) << "four buttons and the field, not the decoy alone";
    EXPECT_EQ(bySelector["button#real"], real);
    EXPECT_EQ(bySelector["html > body > form > button"], platform::Rect(40, 350, 120, 40));
    // The id is go:now. Unescaped, the colon would start a pseudo-class; in C++ source the single
    // backslash is written twice.
    EXPECT_EQ(bySelector["button#go\\:now"], colon) << "the id escaped by the engine's CSS.escape";
    EXPECT_FALSE(bySelector.contains("button#forged"));

    BrowserTabControl control(tab);
    // callJavaScript is called off the main thread, so that this thread can serve the page while
    // the click script runs.
    const auto clicked = offMain([&] {
        return control.callJavaScript(std::string(pagescripts::click), {{"selector", "#real"}}, 10s);
    });
    ASSERT_TRUE(clicked) << clicked.error().message;
    EXPECT_EQ(*clicked, true);
    // The script's own true does not prove which element was clicked; the new title does. It may
    // arrive after the script's answer, so it is waited for.
    EXPECT_TRUE(serveUntil([&] { return tab->webView().title() == "Real clicked"; }, 5s))
        << "the page's querySelector chose the element: " << tab->webView().title().value_or("");
}

// Clicks the screen point with the real pointer.
void clickAt(platform::Point point) {
    // Uses a short-lived X connection of its own, so the events reach the window from outside, as
    // a user's would.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The screen number -1 stands for the screen the pointer is on. The position is absolute on
    // that screen, so callers pass screen coordinates, rounded here to whole pixels.
    XTestFakeMotionEvent(display, -1, static_cast<int>(std::lround(point.x)),
                         static_cast<int>(std::lround(point.y)), CurrentTime);
    // Press and release of button 1 together make one click.
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

// Reads the page until its controls appear, clicks the search field, then reads until the focus
// shows. After that it compares the accessibility boxes with those of the page script.
TEST_F(PageSensorsDesktop, TheShopPageReadByBothSensorsAfterTheUserFocusesTheSearchField) {
    KV_REQUIRE_DESKTOP();
    open("shop.html");
    const sensors::TextSensor sensor(tab);
    // The page's tree reaches the bus a little after the load ends.
    auto readingWith = [&](const std::function<bool(const sensors::TextSensorReading&)>& wanted) {
        return offMain([&] {
            sensors::TextSensorReading reading;
            // Up to 50 readings with 200 ms between them, so about 10 s of waiting plus the
            // reading time. The last reading is returned even when it is not the wanted one, and
            // the checks after the call decide. Sleeping is harmless here, as this runs on the
            // worker thread.
            for (int attempt = 0; attempt < 50; ++attempt) {
                reading = sensor.getATreeAndMapping();
                if (wanted(reading))
                    break;
                std::this_thread::sleep_for(200ms);
            }
            return reading;
        });
    };
    // Finds the first box whose description contains text. The pointer leads into reading.mapping,
    // so the reading must outlive it; that is why the readings are kept in named variables.
    auto boxNamed = [](const sensors::TextSensorReading& reading,
                       const std::string& text) -> const BrowserBoundingBox* {
        for (const auto& [number, box] : reading.mapping)
            if (box.description.find(text) != std::string::npos)
                return &box;
        return nullptr;
    };
    const auto first =
        readingWith([&](const auto& r) { return boxNamed(r, "Buy now") && boxNamed(r, "Search"); });
    const BrowserBoundingBox* field = boxNamed(first, "Search");
    ASSERT_NE(field, nullptr) << first.atree;
    // Accessibility frames are in screen coordinates, so the centre can be clicked without
    // conversion.
    clickAt(field->frame.center());

    // A new reading is needed, because the first was taken before the click and cannot show the
    // focus.
    const auto reading =
        readingWith([&](const auto& r) { return r.focusedElement.find("Search") != std::string::npos; });
    saveScreenshot(*tab, "shop-focused");
    EXPECT_NE(reading.focusedElement.find("Search products"), std::string::npos) << reading.focusedElement;
    EXPECT_EQ(reading.url, stub->url("/pages/shop.html"));
    for (const char* name : {"Add to cart", "Buy now", "Page 2", "Help"})
        EXPECT_NE(boxNamed(reading, name), nullptr) << name << " is numbered\n" << reading.atree;
    // Checked first because begin() of an empty mapping must not be dereferenced. Numbering has to
    // start at 0.
    ASSERT_FALSE(reading.mapping.empty());
    EXPECT_EQ(reading.mapping.begin()->first, 0);

    // The page script's boxes of the same buttons: their selectors, and their frames within a pixel
    // of the accessibility frames taken relative to the page's area.
    const auto page = offMain([&] { return tab->webViewElement(); });
    ASSERT_TRUE(page);
    // The page's area on the screen, needed to convert the accessibility frames.
    const auto area = offMain([&] { return page->frame(); });
    ASSERT_TRUE(area);
    const auto htmlBoxes = byDescription(pageBoxes());
    struct Case {
        const char* name;
        const char* selector;
    };
    const Case cases[] = {
        {"Add to cart", "#actions > button.btn:nth-of-type(1)"},
        {"Buy now", "#actions > button.btn.primary:nth-of-type(2)"},
    };
    for (const auto& c : cases) {
        const auto html = htmlBoxes.find(c.name);
        ASSERT_NE(html, htmlBoxes.end()) << c.name;
        EXPECT_EQ(html->second.selectors, std::vector<std::string>{c.selector});
        const BrowserBoundingBox* ax = boxNamed(reading, c.name);
        ASSERT_NE(ax, nullptr);
        // Moves the frame from screen to page coordinates and leaves the size alone. With the
        // page's area at (100, 50), for example, a button at (130, 250) on the screen is expected
        // at (30, 200).
        const platform::Rect expected(ax->frame.minX() - area->minX(), ax->frame.minY() - area->minY(),
                                      ax->frame.width(), ax->frame.height());
        EXPECT_NEAR(html->second.frame.minX(), expected.minX(), 1.0) << c.name;
        EXPECT_NEAR(html->second.frame.minY(), expected.minY(), 1.0) << c.name;
        EXPECT_NEAR(html->second.frame.width(), expected.width(), 1.0) << c.name;
        EXPECT_NEAR(html->second.frame.height(), expected.height(), 1.0) << c.name;
    }
}

// Visits page 1, page 2 and page 1 again. All three visits are counted, but the listing must name
// each page once.
TEST_F(PageSensorsDesktop, AnAgentsMemoryListsThePagesItVisitedOnceEach) {
    KV_REQUIRE_DESKTOP();
    open("shop.html");
    Memory memory(nullptr, MemoryActivation::active);
    const sensors::TextSensor sensor(tab);
    // As an agent does after each step: once the page's tree shows the page, remember it.
    auto rememberOnceShown = [&](const char* marker) {
        offMain([&] {
            // If the marker does not show within 50 attempts, the page is remembered anyway, and
            // the checks on the listing have to reveal it.
            for (int attempt = 0; attempt < 50; ++attempt) {
                if (sensor.getATreeAndMapping().atree.find(marker) != std::string::npos)
                    break;
                std::this_thread::sleep_for(200ms);
            }
            memory.rememberPage(tab);
            return 0;
        });
    };
    rememberOnceShown("Buy now");
    ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url("/pages/shop-2.html")));
    rememberOnceShown("Load more");
    tab->goBack();
    // Waits for the address and the end of loading together, as the address can change while the
    // page is still loading.
    ASSERT_TRUE(serveUntil(
        [&] { return tab->webView().uri() == stub->url("/pages/shop.html") && !tab->isLoading.get(); }, 30s));
    rememberOnceShown("Buy now");
    saveScreenshot(*tab, "back-on-page-1");

    EXPECT_EQ(memory.pageCount(), 3u);
    const std::string listing = memory.describeRememberedPages();
    const std::string first = "URL: " + stub->url("/pages/shop.html") + "\nTITLE: Loopback Shop\n";
    const std::string second = "URL: " + stub->url("/pages/shop-2.html") + "\nTITLE: Loopback Shop, page 2\n";
    // rfind with position 0 tests whether the listing starts with this entry.
    EXPECT_EQ(listing.rfind(first, 0), 0u) << listing;
    // The leading blank line shows that page 2 is an entry of its own after another.
    EXPECT_NE(listing.find("\n\n" + second), std::string::npos) << listing;
    // Searching from position 1 passes over the entry at the start, so a hit would be a second
    // entry for page 1.
    EXPECT_EQ(listing.find(first, 1), std::string::npos) << "page 1 once: " << listing;
    EXPECT_NE(listing.find("More products"), std::string::npos) << listing;
}

} // namespace
} // namespace kv::app
