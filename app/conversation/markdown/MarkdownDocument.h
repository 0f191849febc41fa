#pragma once
// A chat message's Markdown as a list of display blocks, ready to become widgets. Parsing uses
// CommonMark with the table, strikethrough, autolink and tasklist extensions and checks UTF-8
// (invalid bytes become U+FFFD); raw HTML is never passed through: it is kept as literal text.
//
// Every text of the message reaches `markup` escaped for Pango, so no message text can become
// markup. Links keep their URL in an <a href> for GtkLabel's "activate-link"; whether a link opens
// is decided there (LinkPolicy.h), not here.
//
// Blocks carry the source position where they start. A block that starts at the same position
// with the same content is the same block, so a growing (streamed) message rebuilds only the
// blocks whose text changed, normally the last one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

enum class MarkdownBlockKind { paragraph, heading, list, quote, code, table, rule, html };

// How a single line feed inside a paragraph reads: as a blank (CommonMark) or as a line break.
enum class LineBreaks { soft, hard };

struct MarkdownTable {
    std::vector<std::vector<std::string>> rows; // cell markups, row by row; the header row first
    std::size_t headerRows = 0;
    std::size_t columns = 0;
    friend bool operator==(const MarkdownTable&, const MarkdownTable&) = default;
};

struct MarkdownBlock {
    MarkdownBlockKind kind = MarkdownBlockKind::paragraph;
    int startLine = 0; // 1-based source position of the block's first character
    int startColumn = 0;
    std::string markup;   // paragraph, heading, list, quote and html: Pango markup
    int headingLevel = 0; // heading: 1...6
    std::string language; // code: the first word of the fence's info text, may be empty
    std::string code;     // code: the block's content without fence lines
    MarkdownTable table;  // table
    friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
};

struct MarkdownDocument {
    std::vector<MarkdownBlock> blocks;
    friend bool operator==(const MarkdownDocument&, const MarkdownDocument&) = default;
};

struct MarkdownOptions {
    LineBreaks lineBreaks = LineBreaks::soft;
};

MarkdownDocument parseMarkdown(std::string_view text, const MarkdownOptions& options = {});

// Text escaped for Pango markup (g_markup_escape_text).
std::string escapeMarkup(std::string_view text);

} // namespace kv::app
