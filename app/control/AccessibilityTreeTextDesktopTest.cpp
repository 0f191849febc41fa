// The tree texts of a loopback page in a real web view, read through the accessibility bus: the
// login page as the agents see it, with its controls numbered, its boxes on screen and its password
// kept out. GTK runs on this thread; the walks run on a worker, as the agents' do.

#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/AccessibilityTreeText.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using agent::UIElement;
using platform::AxValue;
using platform::NodeHandle;
using platform::Rect;

// What the worker read of the page.
struct Reading {
    // Empty means that every read went through. After an early return it holds the reason and the
    // later fields keep their defaults, so the tests check it before anything else.
    std::string failure;
    Rect webArea;
    std::string html;
    std::string xml;
    AccessibilityNumbering numbering;
    // The final counter of the box walk, which ran on a numbering of its own starting at 0 and can
    // therefore be compared directly with numbering.counter.
    long long collected = 0;
    // This and buttonFrame stay empty when no numbered box belongs to a button titled "Sign in".
    std::optional<platform::Point> buttonPoint;
    std::optional<Rect> buttonFrame;
};

// The web area of our page once its "Sign in" button is in it.
std::optional<std::pair<NodeHandle, Rect>> waitForWebArea(platform::AccessibilityBackend& ax) {
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXTitle", "AXFrame"};
    // Shorter than the 120 seconds the tests serve the page for, so a page that never gets ready
    // is reported through Reading::failure before that wait runs out.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Sleeping at the top paces the retries too, since every continue below comes back through
        // here.
        std::this_thread::sleep_for(200ms);
        // The web view belongs to this process, so the test looks itself up on the bus. A failed
        // lookup or read just means another try until the deadline.
        auto app = ax.application(getpid());
        if (!app)
            continue;
        auto nodes = ax.prefetchSubtree(*app, spec);
        if (!nodes)
            continue;
        // Started afresh on every pass, so the handle and the frame come from the same read as the
        // button. If several web areas have a frame, the last one stands.
        std::optional<std::pair<NodeHandle, Rect>> area;
        bool button = false;
        for (const auto& n : *nodes) {
            auto role = n.find("AXRole");
            if (role && *role && **role == AxValue("AXWebArea"))
                if (auto frame = n.find("AXFrame"); frame && *frame && (*frame)->is<Rect>())
                    area.emplace(n.node, *(*frame)->as<Rect>());
            auto title = n.find("AXTitle");
            // Once true it stays true for the pass. Each level of the lookup is tested before it
            // is dereferenced, because an attribute may be missing from a node.
            button |= role && *role && **role == AxValue("AXButton") && title && *title &&
                      **title == AxValue("Sign in");
        }
        // Both must turn up in one pass: a web area can be on the bus before its content is, and a
        // walk started then would number too few controls.
        if (area && button)
            return area;
    }
    return std::nullopt;
}

// Does all the accessibility work on the calling worker thread, from opening the bus to the last
// walk, and hands back plain results so that the checks can run on the test's thread.
Reading readPage() {
    Reading r;
    auto made = platform::AtspiBackend::create();
    if (!made) {
        r.failure = "no accessibility bus";
        return r;
    }
    std::shared_ptr<platform::AccessibilityBackend> ax(std::move(*made));
    auto area = waitForWebArea(*ax);
    if (!area) {
        r.failure = "the page's web area never showed its button";
        return r;
    }
    r.webArea = area->second;
    const UIElement root(ax, area->first);
    // The web area serves as both rectangles: childless elements centred outside it drop out of
    // the text, and box coordinates are counted from its top-left corner.
    r.html = accessibilityTreeToHTML(root, r.numbering, r.webArea, r.webArea);
    r.xml = elementTreeToXML(root, r.webArea, FrameAttributes::include);
    // A second numbering is needed here: with r.numbering the walk would go on from the first
    // walk's last number and its total could not be compared.
    AccessibilityNumbering boxes;
    collectAccessibilityBoxes(root, boxes);
    r.collected = boxes.counter;
    for (const auto& [id, box] : r.numbering.idToBoundingBox)
        if (box.element && box.element->role() == "AXButton" && box.element->title() == "Sign in") {
            r.buttonFrame = box.element->frame();
            r.buttonPoint = visiblePoint(*box.element, r.webArea);
        }
    return r;
}

class TreeTextDesktop : public ::testing::Test {
protected:
    // Without the desktop pieces nothing is created and window stays null, so a test body has to
    // run KV_REQUIRE_DESKTOP before it touches window.
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        desktop::startBrowserDesktop();
        kv::test::StubServer::Options stubOptions;
        // Without the variable the pages are looked for below the working directory, as
        // ./tests/fixtures/pages.
        const char* source = std::getenv("KV_SOURCE_DIR");
        stubOptions.staticDir = std::filesystem::path(source ? source : ".") / "tests/fixtures/pages";
        stub = std::make_unique<kv::test::StubServer>(stubOptions);
        window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>());
    }
    void TearDown() override { window.reset(); }

    // Declared before window, so it is destroyed after it and the server outlives the page that
    // loaded from it.
    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
};

TEST_F(TreeTextDesktop, TheLoginPageAsTheAgentsReadIt) {
    KV_REQUIRE_DESKTOP();
    auto tab = window->browser->createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url("/pages/login.html")));
    // Known values are typed in by script so that one can be searched for as present and the other
    // as absent.
    desktop::runScript(static_cast<KevoltaWebView&>(tab->webView()),
                       "document.getElementById('username').value = 'ada';"
                       "document.getElementById('password').value = 'hunter2';");

    // The explicit policy matters: a deferred task would make wait_for answer "deferred" and never
    // "ready", and the walks would end up on this thread, which has to keep serving GTK.
    auto reading = std::async(std::launch::async, readPage);
    ASSERT_TRUE(desktop::serveUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 120s));
    const Reading r = reading.get();
    ASSERT_TRUE(r.failure.empty()) << r.failure;

    EXPECT_TRUE(std::regex_search(r.html, std::regex("<button id=\\d+ title=\"Sign in\">"))) << r.html;
    EXPECT_NE(r.html.find("placeholderValue=\"User name\""), std::string::npos) << r.html;
    EXPECT_NE(r.html.find("value=\"ada\""), std::string::npos) << r.html;
    EXPECT_NE(r.xml.find("title=\"Sign in\""), std::string::npos) << r.xml;
    EXPECT_EQ(r.xml.find(" id="), std::string::npos) << "the plain text has no numbers";
    // The focused element's text is searched as well, because it is built from an element's
    // attributes just like the tree texts.
    for (const std::string& text : {r.html, r.xml, r.numbering.focusedElement})
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    for (const auto& [id, box] : r.numbering.idToBoundingBox)
        EXPECT_EQ(box.description.find("hunter2"), std::string::npos) << box.description;

    // The user-name and password entries and the button at least, numbered alike by both walks.
    EXPECT_GE(r.numbering.counter, 3);
    EXPECT_EQ(r.collected, r.numbering.counter);
    // Boxes with an empty frame are skipped, since an element without a frame gets the zero
    // rectangle, which says nothing about its place. For the others, a box at y 160 in a web area
    // starting at y 100 must have the web-view y 60.
    for (const auto& [id, box] : r.numbering.idToBoundingBox) {
        if (box.frame.isEmpty())
            continue;
        EXPECT_TRUE(r.webArea.contains(box.frame)) << box.description << " " << platform::toString(box.frame);
        ASSERT_TRUE(box.frameWebViewCoordinates);
        EXPECT_EQ(box.frameWebViewCoordinates->origin.x, box.frame.minX() - r.webArea.minX());
        EXPECT_EQ(box.frameWebViewCoordinates->origin.y, box.frame.minY() - r.webArea.minY());
    }
    ASSERT_TRUE(r.buttonFrame);
    // The whole button lies in the web area, so visiblePoint must settle for the frame's own
    // centre without looking at siblings.
    EXPECT_EQ(r.buttonPoint, std::optional<platform::Point>(r.buttonFrame->center()));
}

// A list's bullets are text to the agents, not fields to type into.
TEST_F(TreeTextDesktop, AListsBulletsReadAsText) {
    KV_REQUIRE_DESKTOP();
    auto tab = window->browser->createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url("/pages/login.html")));
    desktop::runScript(static_cast<KevoltaWebView&>(tab->webView()),
                       "document.getElementById('login').insertAdjacentHTML('beforeend',"
                       " '<ul><li>Apples</li><li>Pears</li></ul><ol><li>Plums</li></ol>');");

    auto reading = std::async(std::launch::async, readPage);
    ASSERT_TRUE(desktop::serveUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 120s));
    const Reading r = reading.get();
    ASSERT_TRUE(r.failure.empty()) << r.failure;

    EXPECT_NE(r.html.find("Pears"), std::string::npos) << r.html;
    EXPECT_NE(r.html.find("\u2022"), std::string::npos) << "the bullet is kept as text: " << r.html;
    // [^>]* keeps the match inside one opening tag, so this fails just for a textfield whose value
    // begins with the bullet or with the ordered list's "1.".
    EXPECT_FALSE(std::regex_search(r.html, std::regex("<textfield[^>]*value=\"(\u2022|1\\.)"))) << r.html;
    EXPECT_FALSE(std::regex_search(r.xml, std::regex("<textfield[^>]*value=\"(\u2022|1\\.)"))) << r.xml;
    // The user-name and password entries and the button, and no bullet, take a number.
    EXPECT_EQ(r.numbering.counter, 3) << r.html;
}

} // namespace
} // namespace kv::app
