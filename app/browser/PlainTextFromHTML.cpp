#include "app/browser/PlainTextFromHTML.h"

#include "app/browser/HtmlBlockTags.h"

#include "app/services/Logger.h"

#include <gumbo.h>

#include <vector>

namespace kv::app {
namespace {

bool isBlock(GumboTag tag) {
    return isHtmlBlockTag(tag) || tag == GUMBO_TAG_BODY;
}

bool isHidden(GumboTag tag) {
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE ||
           tag == GUMBO_TAG_NOSCRIPT;
}

// Appends text, collapsing white space; `pendingBlank` carries a blank owed to the next word.
void appendCollapsed(std::string& out, std::string_view text, bool& pendingBlank) {
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank && !out.empty())
            out.push_back(' ');
        pendingBlank = false;
        out.push_back(c);
    }
}

} // namespace

std::optional<std::string> plainTextFromHTML(std::string_view html) {
    // Parse errors are not kept: a page of unclosed elements would otherwise keep one copy of
    // the open-element stack per error.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) {
        Logger::debug("error");
        return std::nullopt;
    }
    std::string text;
    bool pendingBlank = false;
    // Iterative walk: the parser's depth is bounded, ours need not recurse at all.
    std::vector<const GumboNode*> stack{output->root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (!node) { // the end of a block element
            pendingBlank = true;
            continue;
        }
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
            node->type == GUMBO_NODE_WHITESPACE) {
            appendCollapsed(text, node->v.text.text, pendingBlank);
            continue;
        }
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboTag tag = node->v.element.tag;
        if (isHidden(tag))
            continue;
        if (isBlock(tag)) {
            pendingBlank = true;
            stack.push_back(nullptr);
        }
        const GumboVector& children = node->v.element.children;
        for (unsigned i = children.length; i > 0; --i)
            stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
    gumbo_destroy_output(&options, output);
    return text;
}

} // namespace kv::app
