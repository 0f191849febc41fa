// Grounding on loopback pages in our own browser window, through the real accessibility bus: every
// labelled control of every page is looked up by the label a reader sees, and the element grounding
// picks must lie where the page itself draws that control. The page's own script is the oracle: it
// lists its controls with their visible labels and their boxes in the viewport, which the test places
// on the screen through the web area's frame. The share found is printed as the top-1 figure.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Perception/Grounding/ConceptGrounding.h"
#include "agent/Services/testing/FrontFixture.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/GroundingServices.h"
#include "app/shell/BrowserWindow.h"
#include "app/ui/testing/PageFunction.h"
#include "platform/core/MainActor.h"
#include "tests/integration/WebPageLoop.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;

using kv::test::eventually;
using kv::test::loadPage;
using kv::test::onWorker;
using kv::test::serveMainLoopUntil;

// One control as the page lists it: its visible label and its box in the viewport.
struct PageControl {
    std::string label;
    Rect box;
};

// The page's controls (links, buttons, fields) with the label a reader sees: the text of the
// field's <label for>, its aria-label, the text of a link or button, or the placeholder.
constexpr const char* kListControls = R"(
var out = [];
document.querySelectorAll('a, [role=link], button, input:not([type=hidden]), textarea, select').forEach(function (e) {
  var label = '';
  if (e.id) {
    var l = document.querySelector('label[for="' + e.id + '"]');
    if (l) label = l.textContent.trim();
  }
  if (!label) label = (e.getAttribute('aria-label') || '').trim();
  if (!label && (e.tagName == 'A' || e.tagName == 'BUTTON' || e.getAttribute('role') == 'link')) label = e.textContent.replace(/\s+/g, ' ').trim();
  if (!label) label = (e.getAttribute('placeholder') || '').trim();
  var r = e.getBoundingClientRect();
  if (!label || r.width == 0 || r.height == 0 || r.bottom > window.innerHeight || r.right > window.innerWidth)
    return;
  out.push({label: label, x: r.left, y: r.top, w: r.width, h: r.height});
});
return JSON.stringify(out);
)";

// Runs a script in the page and hands back its result as text.
std::string scriptResult(kv::app::BrowserWindow& window, const std::string& body) {
    return kv::app::testing::callPageFunction(window.webView(), body, {.guard = 10s}).value_or("");
}

std::vector<PageControl> pageControls(kv::app::BrowserWindow& window) {
    std::vector<PageControl> controls;
    const auto listed = nlohmann::json::parse(scriptResult(window, kListControls), nullptr, false);
    if (!listed.is_array())
        return controls;
    for (const auto& c : listed)
        controls.push_back({c.value("label", ""), Rect(c.value("x", 0.0), c.value("y", 0.0),
                                                       c.value("w", 0.0), c.value("h", 0.0))});
    return controls;
}

const AgentEnvironment& environment() {
    return testing::linuxTestEnvironment();
}

// Our window in front with its page's web area; the web area, or absent.
std::optional<UIElement> frontWebArea() {
    auto desktop = environment().desktop;
    std::optional<UIElement> window;
    const bool front = eventually([&] {
        if (desktop)
            (void)desktop->activate(getpid());
        auto app = workspace(environment())->frontmostApplication();
        return app && app->pid == getpid() && (window = Kevolax::getFrontmostAppWindow(environment()));
    });
    if (!front)
        return std::nullopt;
    const auto condition =
        Kevolax::AXWhere::withTexts(std::nullopt, std::nullopt, Role::webArea, std::nullopt, "HTML content",
                                    std::nullopt, std::nullopt, std::nullopt);
    std::optional<UIElement> webArea;
    eventually([&] { return bool(webArea = Kevolax::breadthFirstSearchElement(*window, condition)); });
    return webArea;
}

// What grounding made of one label.
struct Grounded {
    std::string label;
    bool hit = false;
    std::string chosen; // the chosen element's description, or why there is none
};

std::vector<Grounded> groundEach(const std::vector<PageControl>& controls) {
    std::vector<Grounded> out;
    auto webArea = frontWebArea();
    if (!webArea || !webArea->frame()) {
        out.push_back({"", false, "no web area in front"});
        return out;
    }
    const Point origin = webArea->frame()->origin;
    for (const auto& control : controls) {
        Grounded g{control.label, false, "not found"};
        const Rect expected(origin.x + control.box.minX() - 1, origin.y + control.box.minY() - 1,
                            control.box.width() + 2, control.box.height() + 2);
        auto found = getElementsForConcept(environment(), control.label, {}, std::nullopt, {});
        if (found && !found->empty()) {
            const UIElement& chosen = found->front();
            auto frame = chosen.frame();
            g.chosen =
                chosen.overallDescription() + " at " + (frame ? platform::toString(*frame) : "nowhere");
            g.hit = frame && expected.contains(frame->center());
        }
        out.push_back(std::move(g));
    }
    return out;
}

class WebGroundingDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kv::test::startWebPageLoop(); }

    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        ASSERT_TRUE(onWorker([] { return testing::linuxEnvironmentReadyForTest(); }));
        kv::test::StubServer::Options options;
        options.staticDir = kv::test::sourceDir() / "tests" / "fixtures" / "pages";
        stub = std::make_unique<kv::test::StubServer>(options);
        window = std::make_unique<kv::app::BrowserWindow>();
        window->show();
    }

    void TearDown() override {
        window.reset();
        serveMainLoopUntil([] { return false; }, 100ms);
    }

    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<kv::app::BrowserWindow> window;
};

TEST_F(WebGroundingDesktopTest, EveryLabelledControlIsGroundedByItsLabel) {
    KV_REQUIRE_DESKTOP();
    const char* pages[] = {"index.html",       "login.html",   "text-field.html",   "cookie-banner.html",
                           "table.html",       "long.html",    "inline-links.html", "label-for.html",
                           "short-title.html", "calendar.html"};
    std::size_t asked = 0, hits = 0;
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(loadPage(*window, stub->url(std::string("/pages/") + page)));
        auto controls = pageControls(*window);
        // A label that two controls share cannot name one of them.
        std::map<std::string, int> uses;
        for (const auto& c : controls)
            ++uses[c.label];
        std::erase_if(controls, [&](const PageControl& c) { return uses[c.label] > 1; });
        const auto grounded = onWorker([&] { return groundEach(controls); });
        for (const auto& g : grounded) {
            ++asked;
            hits += g.hit ? 1 : 0;
            std::printf("%s %-14s %-24s -> %s\n", g.hit ? "hit " : "MISS", page, g.label.c_str(),
                        g.chosen.c_str());
        }
    }
    const double top1 = asked ? 100.0 * double(hits) / double(asked) : 0;
    std::printf("web grounding top-1: %zu of %zu labelled controls (%.1f %%)\n", hits, asked, top1);
    RecordProperty("webGroundingTop1", std::to_string(top1));
    EXPECT_GE(top1, 98.0);
}

// One paragraph's children as the element layer reads them: each child's role, text and frame.
struct Piece {
    std::string role;
    std::string text; // a static text's value, a link's title
    std::optional<Rect> frame;
};

std::string collapsed(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank && (out.empty() || out.back() == ' '))
            continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The children of the web area's paragraph whose reading holds words.
std::vector<Piece> paragraphHolding(const std::string& words) {
    auto webArea = frontWebArea();
    if (!webArea)
        return {};
    for (const auto& block : webArea->children()) {
        std::vector<Piece> pieces;
        std::string reading;
        for (const auto& child : block.children()) {
            Piece piece{child.role().value_or(""), "", child.frame()};
            auto value = child.stringAttribute(Attribute::value);
            piece.text = value && *value ? **value : child.title().value_or("");
            reading += piece.text;
            pieces.push_back(std::move(piece));
        }
        if (collapsed(reading).find(words) != std::string::npos)
            return pieces;
    }
    return {};
}

// Links inside a paragraph are elements of their own, with their own frames, and the paragraph
// still reads as its sentence: a link with an address (an embedded object of the paragraph's
// text) and a link made of a span (whose words stand in the paragraph's text as they are).
TEST_F(WebGroundingDesktopTest, InlineLinksAreElementsOfTheirOwnInAReadableParagraph) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(loadPage(*window, stub->url("/pages/inline-links.html")));
    struct Case {
        const char* sentence;
        std::vector<std::string> links;
    };
    const Case cases[] = {
        {"Start with the opening chapter and then turn to the appendix before the exercises.",
         {"the opening chapter", "the appendix"}},
        {"Also: errata and reader notes for this edition.", {"errata"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        const auto pieces = onWorker([&] {
            std::vector<Piece> found;
            eventually([&] { return !(found = paragraphHolding(c.sentence)).empty(); });
            return found;
        });
        ASSERT_FALSE(pieces.empty()) << "no paragraph reads as the sentence";
        std::vector<std::string> links;
        for (const auto& piece : pieces) {
            if (piece.role == "AXLink") {
                links.push_back(piece.text);
                EXPECT_TRUE(piece.frame && piece.frame->width() > 0) << piece.text;
                // No text beside the link carries its words, nor covers its frame on its line (a
                // run that wraps spans the lines' whole box).
                for (const auto& other : pieces) {
                    if (other.role != "AXStaticText")
                        continue;
                    EXPECT_EQ(other.text.find(piece.text), std::string::npos) << other.text;
                    if (other.frame && piece.frame && other.frame->height() <= piece.frame->height() + 2) {
                        EXPECT_FALSE(other.frame->contains(piece.frame->center())) << other.text;
                    }
                }
            }
        }
        EXPECT_EQ(links, c.links);
    }
}

} // namespace
} // namespace kv::agent
