// The find functions on a real page: which texts are highlighted, that a quote or script-like text
// is only searched for, that the page's nodes stay as they were, and which match is the current one.

#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/frame/WebViewFindPage.h"
#include "app/ui/testing/PageFunction.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <optional>
#include <string>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// "apple" occurs eight times in any case: three in a, two in b, one in c and two in d. The ones in
// the script and the style must not count.
constexpr const char* findPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Find</title></head><body>
<p id="a">Apple apple APPLE</p><p id="b">pine<b>apple</b>s and apples</p>
<script>var apple = 1;</script><style>.apple {}</style>
<p id="c">say "apple" it's done</p><p id="d">İapple and İAPPLE</p>
</body></html>)html";

// What the page's script gives back, as text (absent on a script error).
std::optional<std::string> evaluateText(KevoltaWebView& view, const char* body) {
    return testing::callPageFunction(view.webView(), body, {.guard = 10s});
}

class WebViewFindPageDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        desktop::startBrowserDesktop();
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before the page is requested.
        std::ofstream(pages.path() / "find.html") << findPage;
        test::StubServer::Options options;
        options.staticDir = pages.path();
        stub = std::make_unique<test::StubServer>(options);
        window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>());
        tab = window->browser->createTab({});
        ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url("/pages/find.html")));
    }
    KevoltaWebView& view() { return static_cast<KevoltaWebView&>(tab->webView()); }

    // Runs one search and waits for its answer; the result stays empty when none arrives in time.
    // The marks stay in the page after the local WebViewFindPage has gone, which lets the tests
    // read them afterwards.
    std::optional<long long> highlight(const std::string& text) {
        WebViewFindPage page(std::dynamic_pointer_cast<KevoltaWebView>(tab->sharedWebView()));
        std::optional<long long> count;
        bool done = false;
        // The callback writes to locals by reference. Should the wait end first, destroying page
        // cancels the call, so the callback does not run after this function has returned.
        page.highlight(text, [&](std::optional<long long> n) {
            count = n;
            done = true;
        });
        desktop::serveUntil([&] { return done; }, 10s);
        return count;
    }

    // Members are destroyed from the last to the first: the tab and the window go before the
    // server, and the served directory goes last.
    test::TempDir pages;
    std::unique_ptr<test::StubServer> stub;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
};

// Every highlighted text joined with "|", in page order.
constexpr const char* markTexts = "const h = CSS.highlights.get('__kevolta_find_highlight');"
                                  "return h ? Array.from(h).map(r => r.toString()).join('|') : '';";
// The current match's text.
constexpr const char* currentText = "const h = CSS.highlights.get('__kevolta_find_current');"
                                    "return h ? Array.from(h).map(r => r.toString()).join('|') : '';";
// The page's nodes per paragraph, and the text of its script and style.
constexpr const char* pageShape =
    "return Array.from(document.querySelectorAll('p')).map(p => p.childNodes.length + ':' + "
    "p.textContent).join('|') + '#' + document.querySelectorAll('script, style')[0].textContent + '#' + "
    "document.querySelectorAll('mark').length;";

// Each case searches, compares the marks, the current match and the page's shape, then clears and
// compares again, so that no case starts with marks of the one before.
TEST_F(WebViewFindPageDesktopTest, HighlightsEveryMatchWithoutTouchingThePage) {
    // Wrapping a match in an element would raise the node counts. Paragraph b, for instance, has
    // three nodes: "pine", the bold word and "s and apples".
    const auto before = evaluateText(view(), pageShape);
    ASSERT_TRUE(before);
    // The capital İ becomes two characters in lower case, so offsets counted in lower-cased text
    // would slip by one in the original. "pineapple" is on the page only across an element's
    // border, which gives 0.
    struct Case {
        const char* name;
        std::string text;
        long long count;
        std::string marks;
    } const cases[] = {
        {"any case, split nodes, inside words", "apple", 8,
         "Apple|apple|APPLE|apple|apple|apple|apple|APPLE"},
        {"a quote is searched", "\"apple\"", 1, "\"apple\""},
        {"an apostrophe is searched", "it's", 1, "it's"},
        {"script-like text is searched", "'); document.body.remove(); ('", 0, ""},
        {"a capital with a longer lower case", "İapple", 2, "İapple|İAPPLE"},
        {"across elements is no match", "pineapple", 0, ""},
        {"two words over a blank", "apple apple", 1, "Apple apple"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(highlight(c.text), std::optional<long long>(c.count)) << c.name;
        EXPECT_EQ(evaluateText(view(), markTexts), std::optional<std::string>(c.marks)) << c.name;
        // The first mark is the part before the first bar, "Apple" for the first case. Without a
        // bar it is the whole text, and with no marks it is empty, so no match may be current.
        const std::string first = c.marks.substr(0, c.marks.find('|'));
        EXPECT_EQ(evaluateText(view(), currentText), std::optional<std::string>(first))
            << c.name << ": the search brings its first match forward";
        EXPECT_EQ(evaluateText(view(), pageShape), before) << c.name << ": the page's nodes are untouched";
        // An absent result would mean that the script failed, and the checks after it would then
        // prove nothing about clearing.
        ASSERT_TRUE(evaluateText(view(), "WKWebView_clearHighlights(); return 1;")) << c.name;
        EXPECT_EQ(evaluateText(view(), markTexts), std::optional<std::string>("")) << c.name;
        EXPECT_EQ(evaluateText(view(), currentText), std::optional<std::string>("")) << c.name;
        EXPECT_EQ(evaluateText(view(), pageShape), before) << c.name << ": the page is as it was";
    }
    // Had the script-like search text been run instead of searched for, the body would be gone and
    // this would give "none".
    EXPECT_EQ(evaluateText(view(), "return document.body ? 'body' : 'none';"),
              std::optional<std::string>("body"));
}

// Searches one after another on the same page, without clearing between them, so each search has
// to replace the marks of the last.
TEST_F(WebViewFindPageDesktopTest, ANewSearchAndSteppingMoveTheHighlights) {
    ASSERT_EQ(highlight("apple"), std::optional<long long>(8));
    ASSERT_EQ(highlight("APPLES"), std::optional<long long>(1)) << "the bold word ends before the s";
    EXPECT_EQ(evaluateText(view(), markTexts), std::optional<std::string>("apples"));
    ASSERT_EQ(highlight("apple"), std::optional<long long>(8));
    // Indexes start at 0, so 7 is the last of the eight matches. The search left "Apple" current,
    // so reading "APPLE" shows that the step took place.
    ASSERT_TRUE(evaluateText(view(), "WKWebView_animateAndScrollToHighlight(7); return 1;"));
    EXPECT_EQ(evaluateText(view(), currentText), std::optional<std::string>("APPLE")) << "the last match";
    // Index 8 is one past the end and must leave the current match as it was.
    ASSERT_TRUE(evaluateText(view(), "WKWebView_animateAndScrollToHighlight(8); return 1;"));
    EXPECT_EQ(evaluateText(view(), currentText), std::optional<std::string>("APPLE"))
        << "past the end: no step";
    // A page that edits itself keeps the highlights on the text they cover.
    ASSERT_TRUE(evaluateText(view(), "document.getElementById('a').prepend('x '); return 1;"));
    // The added text becomes a node of its own ahead of the paragraph's old text, which stays
    // unchanged, so all eight marks must still read the same.
    EXPECT_EQ(evaluateText(view(), markTexts),
              std::optional<std::string>("Apple|apple|APPLE|apple|apple|apple|apple|APPLE"));
}

} // namespace
} // namespace kv::app
