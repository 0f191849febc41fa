/*
 * Checks selector parsing and matching, the selectors and texts taken from a page, and the
 * whitespace rules of text extraction, all on small inline pages. The selector tests run
 * CssSelector directly on an HtmlDocument, while the others go through HTMLContentExtractor. One
 * test closes the loop by parsing the built selectors and running them on the same document.
 * Expected values are written out in document order, so a change in traversal order fails here
 * too.
 */
#include "app/agents/sensors/HTMLContentExtractor.h"

#include "app/agents/sensors/CssSelector.h"
#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::app {
namespace {

// What a selection gives, written as "tag#id" per element (or "tag" without id), in order.
std::string describe(const std::vector<HtmlElement>& elements) {
    std::string out;
    for (const auto& element : elements) {
        if (!out.empty())
            out += ' ';
        out += element.tagName();
        if (auto id = element.attribute("id"))
            out += "#" + std::string(*id);
    }
    return out;
}

// One page shared by the selector table and the round trip. It has buttons with and without an id,
// a quoted value with a blank, an unquoted value, a tag unknown to the parser and a link two
// levels below its section.
constexpr const char* kShop = R"(<!doctype html><html><head><title>t</title></head><body>
<div id="bar" class="toolbar">
  <button id="b1" class="btn">One</button>
  <button class="btn primary">Two</button>
  <span data-x="hello world" id="s1">x</span>
</div>
<ul><li id="l1">a</li><li id="l2">b</li><li id="l3">c</li><li id="l4">d</li></ul>
<section><p id="p1"><a id="deep" href="/x">deep</a></p></section>
<my-widget id="w" lang=en-GB></my-widget>
</body></html>)";

TEST(CssSelectorTest, SelectsWhatTheSelectorNames) {
    const HtmlDocument document(kShop);
    struct Case {
        const char* selector;
        const char* expected;
    };
    // For an+b, n runs from 0 and only positions from 1 up count: "-n+2" gives 2 and 1, so l1 and
    // l2, while "2n+3" gives 3, 5 and so on, of which four items have only l3. The comma lists
    // name their parts out of page order on purpose, as the result must still follow the document.
    // An empty "*=" value matches nothing.
    const Case cases[] = {
        {"button", "button#b1 button"},
        {"#bar", "div#bar"},
        {".btn.primary", "button"},
        {"BUTTON.btn", "button#b1 button"},
        {"[data-x]", "span#s1"},
        {"[data-x=\"hello world\"]", "span#s1"},
        {"[data-x='hello world']", "span#s1"},
        {"[data-x*=\"lo wo\"]", "span#s1"},
        {"[data-x*=\"\"]", ""},
        {"[lang=en-GB]", "my-widget#w"},
        {"my-widget", "my-widget#w"},
        {"[href^='/']", "a#deep"},
        {"[class~=primary]", "button"},
        {"#bar > button.btn.primary:nth-of-type(2)", "button"},
        {"#bar > button:nth-of-type(1)", "button#b1"},
        {"li:nth-of-type(odd)", "li#l1 li#l3"},
        {"li:nth-of-type(even)", "li#l2 li#l4"},
        {"li:nth-of-type(2n+3)", "li#l3"},
        {"li:nth-of-type(-n+2)", "li#l1 li#l2"},
        {"body a", "a#deep"},
        {"body > a", ""},
        {"section > p > a", "a#deep"},
        {"span, button", "button#b1 button span#s1"},
        {"span,button, #bar", "div#bar button#b1 button span#s1"},
        {"body *:nth-of-type(3)", "li#l3"},
    };
    for (const auto& c : cases) {
        auto selector = CssSelector::parse(c.selector);
        // Stops the test here on a parse error, since the next line dereferences the result.
        ASSERT_TRUE(selector) << c.selector << ": " << selector.error().description;
        EXPECT_EQ(describe(selector->select(document)), c.expected) << c.selector;
    }
}

// Covers empty input, a dangling comma, unclosed brackets and quotes, a bare "#", a doubled
// combinator, and CSS that is valid but unsupported, such as "a:hover" and "a + b".
TEST(CssSelectorTest, RefusesWhatItDoesNotUnderstand) {
    for (const char* text : {"", "a,", "[x", "[x=\"y]", "a:hover", "a + b", "a ~ b", "[x|=y]",
                             ":nth-of-type(x)", "#", "a > > b"})
        EXPECT_FALSE(CssSelector::parse(text)) << text;
}

TEST(HTMLContentExtractorTest, InteractiveElementsInDocumentOrderWithTheirSelectors) {
    // The raw string needs its own delimiter, because the text go()" holds the two characters that
    // would end a plain one.
    const HTMLContentExtractor extractor(R"html(<html><body>
<div class="nav-link-item" id="n">Menu</div>
<a href="/a">  First
   link </a>
<span onclick="go()">Tap</span>
<div><button>B1</button><button class="x:y">B2</button></div>
<input id="q" name="q">
<p style="cursor: pointer">Pointer</p>
<div role="button">Role</div>
<span class="mybtn">Classy</span>
<p>not interactive</p>
</body></html>)html");
    struct Row {
        std::string selector;
        std::string text;
    };
    // Positions count same-tag children of body, interactive or not: the div around the buttons is
    // second after the menu div, so the role div is third. The link is the only a in body and gets
    // no position. Class "x:y" needs escaping, so B2 falls back to the regular selector, whose "#"
    // stands even without an id.
    const std::vector<Row> expected = {
        {"#n", "Menu"},
        {"html > body > a", "First link"},
        {"html > body > span:nth-of-type(1)", "Tap"},
        {"html > body > div:nth-of-type(2) > button:nth-of-type(1)", "B1"},
        {"button#.x:y", "B2 (Regular Selector)"},
        {"#q", ""},
        {"html > body > p:nth-of-type(1)", "Pointer"},
        {"html > body > div:nth-of-type(3)", "Role"},
        {"html > body > span.mybtn:nth-of-type(2)", "Classy"},
    };
    const auto found = extractor.extractInteractiveElements();
    // Must stop on a mismatch, as the loop indexes both lists by the expected size.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].selector, expected[i].selector) << i;
        EXPECT_EQ(found[i].text, expected[i].text) << i;
    }
}

// The second button has no id and is reached as "#bar > button.btn.primary:nth-of-type(2)"; the
// other interactive elements go by their ids. This holds because no id occurs twice in kShop.
TEST(HTMLContentExtractorTest, EveryUniqueSelectorSelectsItsElementAlone) {
    const HTMLContentExtractor extractor(kShop);
    for (const auto& found : extractor.extractInteractiveElements()) {
        auto selector = CssSelector::parse(found.selector);
        ASSERT_TRUE(selector) << found.selector;
        const auto selected = selector->select(extractor.soup());
        ASSERT_EQ(selected.size(), 1u) << found.selector;
        EXPECT_EQ(selected.front(), found.element) << found.selector;
    }
}

// The id is taken before siblings are looked at, so both links get "#same" and the selector alone
// cannot tell them apart.
TEST(HTMLContentExtractorTest, AnIdWinsEvenWhenItIsNotUnique) {
    const HTMLContentExtractor extractor(
        R"(<body><a id="same" href="#">1</a><a id="same" href="#">2</a></body>)");
    const auto found = extractor.extractInteractiveElements();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].selector, "#same");
    EXPECT_EQ(found[1].selector, "#same");
}

TEST(HTMLContentExtractorTest, RegularSelectors) {
    const HTMLContentExtractor extractor(
        R"(<body><div></div><div id="a"></div><div class="x  y"></div><div id="b" class="x y"></div></body>)");
    std::vector<std::string> selectors;
    for (const auto& element : extractor.allElements())
        if (element.tagName() == "div")
            selectors.push_back(extractor.regularSelector(element));
    // The two blanks in "x  y" become two dots, and a missing id still leaves the "#".
    EXPECT_EQ(selectors, (std::vector<std::string>{"div#", "div#a", "div#.x..y", "div#b.x.y"}));
}

TEST(HTMLContentExtractorTest, TextContentRepeatsNestedTextAndDropsHiddenParts) {
    HTMLContentExtractor extractor(R"html(<html><head><style>p{}</style></head><body>
<div>Outer <span>inner</span></div>
<script>var secret = 1;</script>
<p class="is-hidden">gone</p>
<p style="display: none">gone too</p>
<noscript><p>no script</p></noscript>
<h1>Title</h1>
<button onclick="x()">press</button>
</body></html>)html");
    // The div gives "Outer inner", the span inside it gives "inner" again, and h1 gives "Title".
    // The button's text is absent because button is not among the tags whose text is collected.
    EXPECT_EQ(extractor.extractTextContent(), "Outer inner inner Title");
    // The removals stay: a later query no longer finds the script or the hidden paragraphs.
    for (const auto& element : extractor.allElements()) {
        EXPECT_NE(element.tagName(), "script");
        EXPECT_NE(element.tagName(), "noscript");
        EXPECT_NE(element.attribute("class").value_or(""), "is-hidden");
    }
    const auto interactive = extractor.extractInteractiveElements();
    ASSERT_EQ(interactive.size(), 1u);
    EXPECT_EQ(interactive[0].text, "press");
}

TEST(HTMLContentExtractorTest, AllElementsOfAnyTextInDocumentOrder) {
    const HTMLContentExtractor broken("<p>unclosed <b>bold<div>x");
    EXPECT_EQ(describe(broken.allElements()),
              "html head body p b div b"); // the bold run reopens inside the div
    // The parser supplies html, head and body even for empty input, so the list is never empty.
    const HTMLContentExtractor empty("");
    EXPECT_EQ(describe(empty.allElements()), "html head body");
    EXPECT_TRUE(empty.extractInteractiveElements().empty());
    // Uses a fresh extractor because extractTextContent is not const.
    EXPECT_EQ(HTMLContentExtractor("").extractTextContent(), "");
}

TEST(HTMLContentExtractorTest, TextIsWhitespaceNormalisedWithBlanksBetweenBlocks) {
    // Leading white is dropped and the run between a and b becomes one blank. The p puts a blank
    // on both sides of c and the br one after d, while the inline b adds none, which leaves "efg"
    // joined.
    const HTMLContentExtractor extractor("<div id=t>  a\n\t b<p>c</p>d<br>e<b>f</b>g  </div>");
    const auto elements = extractor.allElements();
    const auto it = std::find_if(elements.begin(), elements.end(), [](const HtmlElement& e) {
        return e.attribute("id") == std::optional<std::string_view>("t");
    });
    // Checked before the iterator is dereferenced below.
    ASSERT_NE(it, elements.end());
    EXPECT_EQ(extractor.soup().text(*it), "a b c d efg");
}

} // namespace
} // namespace kv::app
