/*
 * Parses a page with Gumbo and flattens its tree into one string. collectText walks the nodes and
 * passes their text to appendCollapsed, which checks the last character of the shared output to
 * avoid double blanks. Elements not listed as inline add a blank on both sides, and htmlText keeps
 * the tree alive during the walk and trims the end.
 */
#include "agent/Orchestration/HtmlText.h"

#include <gumbo.h>

#include <memory>
#include <vector>

namespace kv::agent {

namespace {

struct GumboOutputDeleter {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

bool skipped(GumboTag tag) {
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE ||
           tag == GUMBO_TAG_NOSCRIPT;
}

// Tags not listed, unknown ones included, separate text: "<b>a</b>c" gives "ac", but "<p>a</p>c"
// gives "a c".
bool inlineTag(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_ABBR:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BDI:
    case GUMBO_TAG_BDO:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_DATA:
    case GUMBO_TAG_DFN:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_I:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_MARK:
    case GUMBO_TAG_Q:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TIME:
    case GUMBO_TAG_U:
    case GUMBO_TAG_VAR:
        return true;
    default:
        return false;
    }
}

// Appends text with whitespace runs collapsed (a run at the start of out is dropped).
void appendCollapsed(std::string& out, std::string_view text) {
    for (char c : text) {
        // These ASCII bytes never occur inside a multi-byte UTF-8 character, so none is split. A
        // non-breaking space counts as text.
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if (space) {
            // Looking at out rather than the input collapses blanks across calls too: "a "
            // followed by " b" gives "a b".
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
}

// Walks with an explicit stack, so a deeply nested page cannot exhaust the thread's stack.
void collectText(const GumboNode* root, std::string& out) {
    struct Frame {
        const GumboNode* node;
        // Index of the next child to visit; zero means that no child has been visited yet.
        unsigned next;
    };
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboNode* node = frame.node;
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
            node->type == GUMBO_NODE_WHITESPACE) {
            appendCollapsed(out, node->v.text.text);
            stack.pop_back();
            continue;
        }
        // Other node types, such as comments, add nothing.
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT &&
            node->type != GUMBO_NODE_TEMPLATE) {
            stack.pop_back();
            continue;
        }
        // The node's v is a union, so the member read must match the node type.
        const GumboVector& children =
            node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        const bool element = node->type == GUMBO_NODE_ELEMENT;
        // The zero test gives the leading blank once, not on each return from a child.
        if (frame.next == 0 && element && !inlineTag(node->v.element.tag))
            appendCollapsed(out, " ");
        // A skipped element ends on its first visit but still leaves its blanks:
        // "a<script>x</script>b" gives "a b".
        if ((element && skipped(node->v.element.tag)) || node->type == GUMBO_NODE_TEMPLATE ||
            frame.next >= children.length) {
            if (element && !inlineTag(node->v.element.tag))
                appendCollapsed(out, " ");
            stack.pop_back();
            continue;
        }
        // The index is raised before the push, since push_back may move the frames and leave the
        // reference dangling.
        const auto* child = static_cast<const GumboNode*>(children.data[frame.next++]);
        stack.push_back({child, 0});
    }
}

} // namespace

std::string htmlText(std::string_view html) {
    std::unique_ptr<GumboOutput, GumboOutputDeleter> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    if (!output)
        return "";
    std::string out;
    collectText(output->document, out);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace kv::agent
