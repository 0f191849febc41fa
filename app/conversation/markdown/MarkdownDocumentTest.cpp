/*
 * Checks parseMarkdown on the blocks it returns: first the kind and markup of single blocks, then
 * code, tables, invalid bytes and start positions, and last how the blocks of a growing text
 * compare with those of the full one. Tests that read blocks by index assert their number first,
 * since an empty document has none to read.
 */
#include "app/conversation/markdown/MarkdownDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::app {
namespace {

using BlockKind = MarkdownBlockKind;

TEST(MarkdownDocumentTest, BlocksAndTheirMarkup) {
    struct Case {
        const char* name;
        const char* text;
        BlockKind kind;
        const char* markup;
    };
    // Each text makes exactly one block. The ordered list begins at 3 to show that its own start
    // is used, and the nested item stands four blanks in, one level of depth. An entity in inline
    // code is plain text, so its ampersand is escaped once more.
    const Case cases[] = {
        {"paragraph with inline styles", "a *b* **c** ~~d~~ `e`", BlockKind::paragraph,
         "a <i>b</i> <b>c</b> <s>d</s> <tt>e</tt>"},
        {"heading", "## Title *x*", BlockKind::heading, "Title <i>x</i>"},
        {"text is escaped", "1 < 2 & \"q\" 'a' > 0", BlockKind::paragraph,
         "1 &lt; 2 &amp; &quot;q&quot; &apos;a&apos; &gt; 0"},
        {"pango markup in text stays text", "<b>not bold</b> <span foreground='red'>x</span>",
         BlockKind::paragraph,
         "&lt;b&gt;not bold&lt;/b&gt; &lt;span foreground=&apos;red&apos;&gt;x&lt;/span&gt;"},
        {"raw html block is literal", "<script>alert(1)</script>", BlockKind::html,
         "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"inline code is escaped", "`<i>&amp;</i>`", BlockKind::paragraph,
         "<tt>&lt;i&gt;&amp;amp;&lt;/i&gt;</tt>"},
        {"link keeps its url escaped", "[a](https://x.org/?a=1&b=\"2\")", BlockKind::paragraph,
         "<a href=\"https://x.org/?a=1&amp;b=&quot;2&quot;\">a</a>"},
        {"javascript link stays a link for the view to refuse", "[x](javascript:alert(1))",
         BlockKind::paragraph, "<a href=\"javascript:alert(1)\">x</a>"},
        {"autolink", "see https://example.org now", BlockKind::paragraph,
         "see <a href=\"https://example.org\">https://example.org</a> now"},
        {"image shows its alternative text", "![a <b> picture](https://x.org/p.png)", BlockKind::paragraph,
         "a &lt;b&gt; picture"},
        {"bullet list", "- one\n- two", BlockKind::list, "• one\n• two"},
        {"ordered list from its start", "3. c\n4. d", BlockKind::list, "3. c\n4. d"},
        {"nested list", "- a\n  - b", BlockKind::list, "• a\n    • b"},
        {"task list", "- [ ] todo\n- [x] done", BlockKind::list, "☐ todo\n☑ done"},
        {"quote", "> said *this*", BlockKind::quote, "said <i>this</i>"},
        {"soft break is a blank", "one\ntwo", BlockKind::paragraph, "one two"},
        {"two trailing blanks break the line", "one  \ntwo", BlockKind::paragraph, "one\ntwo"},
        {"rule", "---", BlockKind::rule, ""},
    };
    for (const auto& c : cases) {
        const auto document = parseMarkdown(c.text);
        ASSERT_EQ(document.blocks.size(), 1u) << c.name;
        EXPECT_EQ(document.blocks[0].kind, c.kind) << c.name;
        EXPECT_EQ(document.blocks[0].markup, c.markup) << c.name;
    }
}

// With soft breaks the line feed between these two lines would come out as a blank.
TEST(MarkdownDocumentTest, HardLineBreaksKeepEveryLine) {
    const auto document = parseMarkdown("first line\nsecond line", {.lineBreaks = LineBreaks::hard});
    ASSERT_EQ(document.blocks.size(), 1u);
    EXPECT_EQ(document.blocks[0].markup, "first line\nsecond line");
}

TEST(MarkdownDocumentTest, CodeBlocksKeepTheirContentAndLanguage) {
    struct Case {
        const char* name;
        const char* text;
        const char* language;
        const char* code;
    };
    // Every code ends in a line feed, even where the source has none after its last line, as in
    // the indented and the unterminated case. A fence left open runs to the end of the text, so a
    // half-streamed block already shows as code.
    const Case cases[] = {
        {"fenced with language", "```swift\nlet a = 1 < 2\n```", "swift", "let a = 1 < 2\n"},
        {"info words after the language", "```python title=x\nprint()\n```", "python", "print()\n"},
        {"fenced without language", "~~~\n<b>&</b>\n~~~", "", "<b>&</b>\n"},
        {"indented", "    indented\n    code", "", "indented\ncode\n"},
        {"unterminated while streaming", "```js\nlet x", "js", "let x\n"},
    };
    for (const auto& c : cases) {
        // Line feeds in code come from the node's literal and not from soft break nodes, so both
        // settings must give the same code.
        for (auto breaks : {LineBreaks::soft, LineBreaks::hard}) {
            const auto document = parseMarkdown(c.text, {.lineBreaks = breaks});
            ASSERT_EQ(document.blocks.size(), 1u) << c.name;
            EXPECT_EQ(document.blocks[0].kind, BlockKind::code) << c.name;
            EXPECT_EQ(document.blocks[0].language, c.language) << c.name;
            EXPECT_EQ(document.blocks[0].code, c.code) << c.name;
        }
    }
}

// The last source row has one cell for two columns and is filled up with an empty one. The tag in
// the header is text and comes out escaped.
TEST(MarkdownDocumentTest, TablesHaveHeaderAndEscapedCells) {
    const auto document = parseMarkdown("| a | <b> |\n|---|---|\n| *1* | 2 |\n| 3 |");
    ASSERT_EQ(document.blocks.size(), 1u);
    const auto& table = document.blocks[0].table;
    EXPECT_EQ(document.blocks[0].kind, BlockKind::table);
    EXPECT_EQ(table.columns, 2u);
    EXPECT_EQ(table.headerRows, 1u);
    const std::vector<std::vector<std::string>> rows = {{"a", "&lt;b&gt;"}, {"<i>1</i>", "2"}, {"3", ""}};
    EXPECT_EQ(table.rows, rows);
}

// The bytes FF and FE can't occur in UTF-8. Each is replaced on its own, so two bytes give two
// U+FFFD, written here as EF BF BD.
TEST(MarkdownDocumentTest, InvalidUtf8BecomesReplacementCharacters) {
    const std::string text = std::string("ok \xff\xfe end");
    const auto document = parseMarkdown(text);
    ASSERT_EQ(document.blocks.size(), 1u);
    EXPECT_EQ(document.blocks[0].markup, "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(MarkdownDocumentTest, BlocksAreKeyedByWhereTheyStart) {
    const auto document = parseMarkdown("# A\n\npara\n\n```\ncode\n```\n\n- x");
    ASSERT_EQ(document.blocks.size(), 4u);
    const int lines[] = {1, 3, 5, 9};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(document.blocks[i].startLine, lines[i]) << i;
}

// Plays a stream one byte at a time. Finished blocks must equal those of the full text in position
// and content, since MarkdownView keeps a widget on just that comparison.
TEST(MarkdownDocumentTest, GrowingTextChangesOnlyItsLastBlocks) {
    const std::string full =
        "Intro paragraph.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```c\nint x;\n```\n\nEnd.";
    const auto finished = parseMarkdown(full);
    for (std::size_t length = 1; length < full.size(); ++length) {
        // The inner loop adds 2 to i instead of taking 2 from size(), which would wrap round for a
        // text of fewer than two blocks.
        const auto partial = parseMarkdown(full.substr(0, length));
        // Every block of the partial text except its last two is already final (a table row being
        // typed reads as a paragraph below a shorter table until the row is complete).
        for (std::size_t i = 0; i + 2 < partial.blocks.size(); ++i)
            EXPECT_EQ(partial.blocks[i], finished.blocks[i]) << "length " << length << " block " << i;
    }
}

// Blanks and line feeds alone give a root without children, so the document is empty and doesn't
// hold one empty paragraph.
TEST(MarkdownDocumentTest, EmptyAndBlankTextHaveNoBlocks) {
    for (const char* text : {"", "   ", "\n\n\n"})
        EXPECT_TRUE(parseMarkdown(text).blocks.empty()) << '"' << text << '"';
}

} // namespace
} // namespace kv::app
