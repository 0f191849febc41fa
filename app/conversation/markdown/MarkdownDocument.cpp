/*
 * Turns Markdown text into display blocks in two steps: cmark-gfm parses the text into a node
 * tree, then Renderer walks the tree and writes Pango markup. Each child of the root becomes one
 * block, and blocks nested inside a list or quote are flattened into that block's single markup
 * string. The recursion runs between list and nested for blocks, and between inlines and
 * inlineNode for spans. Literal text and URLs pass through escapeMarkup where they join the
 * markup; the code of a top-level code block stays raw in its own field.
 */
#include "app/conversation/markdown/MarkdownDocument.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <glib.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace kv::app {

namespace {

struct ParserFree {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserFree>;
using NodePtr = std::unique_ptr<cmark_node, NodeFree>;

// Safe by default: without CMARK_OPT_UNSAFE, raw HTML and dangerous link schemes are never rendered
// by cmark itself; we render every node ourselves in any case.
constexpr int parseOptions = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8;
constexpr const char* extensionNames[] = {"table", "strikethrough", "autolink", "tasklist"};

// The extension registry is global to the process, so call_once fills it a single time even when
// several threads parse. Registration has to come before the lookup by name, which yields null for
// a name it doesn't know; such an extension is left out.
ParserPtr makeParser() {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    ParserPtr parser(cmark_parser_new(parseOptions));
    for (const char* name : extensionNames)
        if (auto* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    return parser;
}

std::string_view literalOf(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal ? std::string_view(literal) : std::string_view();
}

// Node types of the extensions get their numbers at run time, when the extension registers, so
// they can't be case labels; the type's name is compared instead.
bool typeIs(cmark_node* node, const char* name) {
    const char* type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, name) == 0;
}

class Renderer {
public:
    explicit Renderer(const MarkdownOptions& options) : options_(options) {}

    MarkdownDocument document(cmark_node* root) {
        MarkdownDocument document;
        for (auto* node = cmark_node_first_child(root); node; node = cmark_node_next(node))
            document.blocks.push_back(block(node));
        return document;
    }

private:
    MarkdownBlock block(cmark_node* node) {
        MarkdownBlock block;
        block.startLine = cmark_node_get_start_line(node);
        block.startColumn = cmark_node_get_start_column(node);
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING:
            block.kind = MarkdownBlockKind::heading;
            block.headingLevel = cmark_node_get_heading_level(node);
            block.markup = inlines(node);
            break;
        case CMARK_NODE_LIST:
            block.kind = MarkdownBlockKind::list;
            block.markup = list(node, 0);
            break;
        case CMARK_NODE_BLOCK_QUOTE:
            block.kind = MarkdownBlockKind::quote;
            block.markup = nested(node, 0);
            break;
        case CMARK_NODE_CODE_BLOCK:
            block.kind = MarkdownBlockKind::code;
            block.language = language(node);
            // The literal keeps its final line feed, unlike the html case below: a fence around
            // "let x" gives "let x\n".
            block.code = std::string(literalOf(node));
            break;
        case CMARK_NODE_THEMATIC_BREAK:
            block.kind = MarkdownBlockKind::rule;
            break;
        case CMARK_NODE_HTML_BLOCK:
            block.kind = MarkdownBlockKind::html;
            block.markup = escapeMarkup(trimmedEnd(literalOf(node)));
            break;
        case CMARK_NODE_PARAGRAPH:
            block.kind = MarkdownBlockKind::paragraph;
            block.markup = inlines(node);
            break;
        // Tables land here because their type has no case label. Any other type becomes a
        // paragraph with its child blocks flattened, so that their text still shows.
        default:
            if (typeIs(node, "table")) {
                block.kind = MarkdownBlockKind::table;
                block.table = table(node);
            } else {
                block.kind = MarkdownBlockKind::paragraph;
                block.markup = nested(node, 0);
            }
            break;
        }
        return block;
    }

    static std::string_view trimmedEnd(std::string_view text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        return text;
    }

    // The info text "python title=x" gives "python". Without a second word find_first_of returns
    // npos and substr takes the whole rest. An indented code block, or a fence without info, gives
    // an empty string.
    static std::string language(cmark_node* node) {
        const char* info = cmark_node_get_fence_info(node);
        std::string_view text = info ? info : "";
        const auto start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            return {};
        text.remove_prefix(start);
        return std::string(text.substr(0, text.find_first_of(" \t")));
    }

    MarkdownTable table(cmark_node* node) {
        MarkdownTable table;
        table.columns = cmark_gfm_extensions_get_table_columns(node);
        for (auto* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            std::vector<std::string> cells;
            for (auto* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
                cells.push_back(inlines(cell));
            // Gives every row exactly table.columns cells, so a short row is filled up with empty
            // markups.
            cells.resize(table.columns);
            if (cmark_gfm_extensions_get_table_row_is_header(row))
                ++table.headerRows;
            table.rows.push_back(std::move(cells));
        }
        return table;
    }

    // The blocks inside a quote or a list item, as one markup text: paragraphs apart by a blank line.
    std::string nested(cmark_node* parent, int depth) {
        std::string out;
        for (auto* child = cmark_node_first_child(parent); child; child = cmark_node_next(child)) {
            // The separator goes in only once there is output before it. A list gets a single line
            // feed so that it sits right below its item's text: "- a" with a nested "- b" gives "•
            // a" and, on the next line, "    • b".
            if (!out.empty())
                out += cmark_node_get_type(child) == CMARK_NODE_LIST ? "\n" : "\n\n";
            switch (cmark_node_get_type(child)) {
            case CMARK_NODE_LIST:
                out += list(child, depth);
                break;
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_HTML_BLOCK:
                out += "<tt>" + escapeMarkup(trimmedEnd(literalOf(child))) + "</tt>";
                break;
            case CMARK_NODE_BLOCK_QUOTE:
                out += nested(child, depth);
                break;
            case CMARK_NODE_THEMATIC_BREAK:
                out += "—";
                break;
            default:
                if (typeIs(child, "table"))
                    out += tableAsText(child);
                else
                    out += inlines(child);
                break;
            }
        }
        return out;
    }

    // A table inside a quote or list item can't become a grid, as the whole outer block is one
    // markup text: rows become lines and cells are joined by " | ".
    std::string tableAsText(cmark_node* node) {
        std::string out;
        for (auto* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            if (!out.empty())
                out += "\n";
            for (auto* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
                out += (cell == cmark_node_first_child(row) ? "" : " | ") + inlines(cell);
        }
        return out;
    }

    // depth counts the list items around this list and sets its indent, four blanks for each. An
    // item's content gets depth + 1, which shows only when that content holds another list.
    std::string list(cmark_node* node, int depth) {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        // An ordered list counts on from its first number, whatever numbers the source gives the
        // later items. The count also moves past task items, which show a box in its place.
        int number = cmark_node_get_list_start(node);
        const std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
        std::string out;
        for (auto* item = cmark_node_first_child(node); item; item = cmark_node_next(item), ++number) {
            if (!out.empty())
                out += "\n";
            out += indent;
            if (typeIs(item, "tasklist"))
                out += cmark_gfm_extensions_get_tasklist_item_checked(item) ? "☑ " : "☐ ";
            else if (ordered)
                out += std::to_string(number) + ". ";
            else
                out += "• ";
            out += nested(item, depth + 1);
        }
        return out;
    }

    std::string inlines(cmark_node* parent) {
        std::string out;
        for (auto* node = cmark_node_first_child(parent); node; node = cmark_node_next(node))
            out += inlineNode(node);
        return out;
    }

    // Spans nest by recursion through inlines, and each tag is opened and closed in the same
    // expression, so the markup stays well formed at any depth.
    std::string inlineNode(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
            return escapeMarkup(literalOf(node));
        case CMARK_NODE_SOFTBREAK:
            return options_.lineBreaks == LineBreaks::hard ? "\n" : " ";
        case CMARK_NODE_LINEBREAK:
            return "\n";
        case CMARK_NODE_CODE:
            return "<tt>" + escapeMarkup(literalOf(node)) + "</tt>";
        case CMARK_NODE_HTML_INLINE:
            return escapeMarkup(literalOf(node));
        case CMARK_NODE_EMPH:
            return "<i>" + inlines(node) + "</i>";
        case CMARK_NODE_STRONG:
            return "<b>" + inlines(node) + "</b>";
        case CMARK_NODE_LINK: {
            const char* url = cmark_node_get_url(node);
            // The URL is escaped because it sits in a quoted attribute: a double quote in it would
            // otherwise end the href early.
            return "<a href=\"" + escapeMarkup(url ? url : "") + "\">" + inlines(node) + "</a>";
        }
        case CMARK_NODE_IMAGE:
            return inlines(node); // the alternative text; pictures in replies are not fetched
        default:
            if (typeIs(node, "strikethrough"))
                return "<s>" + inlines(node) + "</s>";
            return cmark_node_first_child(node) ? inlines(node) : escapeMarkup(literalOf(node));
        }
    }

    // A reference, not a copy: the options must outlive the Renderer, which holds for the
    // temporary made in parseMarkdown.
    const MarkdownOptions& options_;
};

} // namespace

// The length goes along because a string_view need not end in a zero byte. GLib allocates the
// result, so g_free releases it after the copy.
std::string escapeMarkup(std::string_view text) {
    std::unique_ptr<char, decltype(&g_free)> escaped(
        g_markup_escape_text(text.data(), static_cast<gssize>(text.size())), &g_free);
    return escaped ? std::string(escaped.get()) : std::string();
}

// The tree from cmark_parser_finish belongs to the caller. root is declared after parser and so is
// freed before it. The returned document holds its own strings and needs neither.
MarkdownDocument parseMarkdown(std::string_view text, const MarkdownOptions& options) {
    auto parser = makeParser();
    cmark_parser_feed(parser.get(), text.data(), text.size());
    NodePtr root(cmark_parser_finish(parser.get()));
    if (!root)
        return {};
    return Renderer(options).document(root.get());
}

} // namespace kv::app
