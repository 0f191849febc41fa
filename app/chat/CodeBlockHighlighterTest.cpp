/*
 * Table-driven checks of the highlighter, its themes and its HTML output. Each case goes through
 * highlight(), is flattened to "kind:text" strings for comparison and is then joined back into the
 * input, so that lost or reordered text shows up too. The span form of the same input is walked
 * separately. The other tests pin single theme colours and one exact HTML string.
 */
#include "app/chat/CodeBlockHighlighter.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

// Runs as "kind:text" lines (neighbouring pieces of one kind form one run), whitespace runs left out (they
// are checked by the round trip).
std::vector<std::string> describe(const std::vector<CodeRun>& runs) {
    std::vector<std::string> lines;
    for (const auto& run : runs)
        if (run.kind != CodeTokenKind::whitespace)
            lines.push_back(std::string(toString(run.kind)) + ":" + run.text);
    return lines;
}

std::string joined(const std::vector<CodeRun>& runs) {
    std::string text;
    for (const auto& run : runs)
        text += run.text;
    return text;
}

TEST(CodeBlockHighlighter, RunsOfTaggedAndUntaggedBlocks) {
    struct Case {
        const char* name;
        std::string code;
        std::optional<std::string> language;
        std::vector<std::string> expected;
    };
    // Whitespace ends a run, so "page =" gives two plain entries while "(url:" stays one. In the
    // JSON case "plain::" is the kind "plain" with the text ":", and null is plain because the
    // Swift grammar, unlike true, has no keyword for it.
    const Case cases[] = {
        {"swift",
         "// open it\nlet page = Browser.open(url: \"https://a\", 3)\npage.title.count\n#if DEBUG\n",
         "swift",
         {"comment:// open it", "keyword:let", "plain:page", "plain:=", "type:Browser", "plain:.",
          "call:open", "plain:(url:", "string:\"https://a\"", "plain:,", "number:3", "plain:)", "plain:page.",
          "property:title", "plain:.", "property:count", "preprocessing:#if", "type:DEBUG"}},
        {"dot access and a call",
         "click(.primary)\n@MainActor func f() {}",
         "swift",
         {"call:click", "plain:(.", "dotAccess:primary", "plain:)", "keyword:@MainActor", "keyword:func",
          "call:f", "plain:()", "plain:{}"}},
        {"a JSON block through the same grammar",
         "{\"a\": [1, true, null]}",
         "json",
         {"plain:{", "string:\"a\"", "plain::", "plain:[", "number:1", "plain:,", "keyword:true", "plain:,",
          "plain:null]}"}},
        {"comments between tokens, division and blanks",
         "a /* x */ b // y\n/// doc\nc / 2",
         "swift",
         {"plain:a", "comment:/* x */", "plain:b", "comment:// y", "comment:/// doc", "plain:c", "plain:/",
          "number:2"}},
        {"blank lines and tabs only", "\t\n\n  ", "swift", {}},
        {"an empty tagged block", "", "swift", {}},
        {"no tag: one uncoloured run",
         "let x = 1 // not coloured",
         std::nullopt,
         {"unstyled:let x = 1 // not coloured"}},
        {"unterminated string and stray characters never fail",
         "let s = \"open\n§ `",
         "swift",
         {"keyword:let", "plain:s", "plain:=", "string:\"open", "plain:§", "plain:`"}},
    };
    for (const auto& c : cases) {
        const auto runs = CodeBlockHighlighter::highlight(c.code, c.language);
        EXPECT_EQ(describe(runs), c.expected) << c.name;
        // The only check here on the text of whitespace runs, which describe() drops. The blank
        // case expects an empty list, yet its tabs and newlines must still come back.
        EXPECT_EQ(joined(runs), c.code) << c.name;
        // The spans behind the runs tile the code: each starts where the one before ended.
        std::uint32_t end = 0;
        for (const auto& span : CodeBlockHighlighter::highlightSpans(c.code, c.language)) {
            EXPECT_EQ(span.begin, end) << c.name;
            EXPECT_LT(span.begin, span.end) << c.name;
            end = span.end;
        }
        // The loop proves there are no gaps, and this proves the last span reaches the end. An
        // empty block has no spans, so end stays 0 and equals its size.
        EXPECT_EQ(end, c.code.size()) << c.name;
    }
}

TEST(CodeBlockHighlighter, WhitespaceHasNoColourAndPlainTextHasTheThemes) {
    for (const auto* theme : {&CodeTheme::light(), &CodeTheme::dark()}) {
        EXPECT_FALSE(theme->color(CodeTokenKind::whitespace).has_value());
        EXPECT_FALSE(theme->color(CodeTokenKind::unstyled).has_value());
        // An optional without a value never equals a colour, so this also fails if plain text has
        // none.
        EXPECT_EQ(theme->color(CodeTokenKind::plain), theme->plainText);
    }
    EXPECT_EQ(CodeTheme::dark().plainText, (Rgba{0.84, 0.84, 0.84, 1}));
    EXPECT_EQ(CodeTheme::light().keyword, (Rgba{0.161, 0.259, 0.467, 1}));
}

TEST(CodeBlockHighlighter, HtmlEscapesCodeAndLeavesWhitespaceBare) {
    const auto html =
        CodeBlockHighlighter::toHtml(CodeBlockHighlighter::tokenize("a < \"<b>\""), CodeTheme::light());
    // Three coloured runs with two bare spaces between them. The quotes belong to the string run,
    // so they are escaped inside its span together with the <b> they enclose.
    EXPECT_EQ(html, "<span style=\"color:#000000\">a</span> <span style=\"color:#000000\">&lt;</span> "
                    "<span style=\"color:#df0700\">&quot;&lt;b&gt;&quot;</span>");
}

} // namespace
} // namespace kv::app
