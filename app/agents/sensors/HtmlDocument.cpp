/*
 * Wraps a Gumbo parse tree and answers questions about its elements: names, attributes, relatives,
 * document order and normalised text. The tree itself is never edited; remove only records a node
 * in removed_, and the walks in elements, childElements and text skip recorded nodes with
 * everything below them. An HtmlElement is a pointer into the tree, so it must not be used after
 * its HtmlDocument is destroyed.
 */
#include "app/agents/sensors/HtmlDocument.h"

#include "app/browser/HtmlBlockTags.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kv::app {

namespace {

// Template nodes carry their data in v.element just as ordinary elements do. The document node
// above the root is not an element.
bool isElement(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Tags after which text continues as a new block: a blank separates the texts on either side.
bool separatesText(GumboTag tag) {
    return isHtmlBlockTag(tag) || tag == GUMBO_TAG_OPTION;
}

// The check on the last character also works across calls, so white at the end of one text node
// and the start of the next gives a single blank. Nothing is added while out is empty, so no
// result starts with one.
void appendNormalised(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (isWhite(c)) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
}

} // namespace

std::string HtmlElement::tagName() const {
    const GumboElement& element = node_->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(element.tag);
    // Gumbo keeps no name for a tag it does not know, only the source text. The call trims the
    // piece in place, from the whole "<my-widget ...>" to "my-widget", so it works on a copy.
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    std::string name(piece.data ? piece.data : "", piece.length);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool HtmlElement::hasSameTag(const HtmlElement& other) const {
    const GumboTag mine = node_->v.element.tag;
    const GumboTag theirs = other.node_->v.element.tag;
    if (mine != GUMBO_TAG_UNKNOWN || theirs != GUMBO_TAG_UNKNOWN)
        return mine == theirs;
    // All unknown tags share one enum value, so only their names can tell two custom elements
    // apart.
    return tagName() == other.tagName();
}

// The comparison is exact, so HTML attribute names must be passed in lower case. An attribute
// without a value gives an empty view, not nullopt, and the view points into the tree.
std::optional<std::string_view> HtmlElement::attribute(std::string_view name) const {
    const GumboVector& attributes = node_->v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
        if (name == attribute->name)
            return std::string_view(attribute->value);
    }
    return std::nullopt;
}

std::vector<std::string> HtmlElement::classNames() const {
    std::vector<std::string> names;
    const std::string_view text = attribute("class").value_or("");
    std::string current;
    for (const char c : text) {
        if (isWhite(c)) {
            if (!current.empty())
                names.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next name.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        names.push_back(std::move(current));
    return names;
}

// The tree holds pointers into html_ for original tag text, so html_ must be set before the parse
// and stay unchanged while the tree is in use.
HtmlDocument::HtmlDocument(std::string html)
    : html_(std::move(html)),
      output_(gumbo_parse_with_options(&kGumboDefaultOptions, html_.data(), html_.size())) {}

HtmlDocument::~HtmlDocument() {
    gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

HtmlElement HtmlDocument::root() const {
    return HtmlElement(output_->root);
}

std::vector<HtmlElement> HtmlDocument::elements() const {
    std::vector<HtmlElement> out;
    std::vector<const GumboNode*> stack{output_->root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        // Skipping a removed node before its children are pushed drops the whole subtree.
        if (!isElement(node) || removed_.contains(node))
            continue;
        out.emplace_back(node);
        const GumboVector& children = node->v.element.children;
        // Pushed last to first, so the first child is popped next and the order is that of the
        // document.
        for (unsigned i = children.length; i-- > 0;)
            stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
    return out;
}

std::optional<HtmlElement> HtmlDocument::parentElement(HtmlElement element) const {
    const GumboNode* parent = element.node()->parent;
    // The root's parent is the document node, so climbing ends there with nullopt.
    if (!parent || !isElement(parent))
        return std::nullopt;
    return HtmlElement(parent);
}

std::vector<HtmlElement> HtmlDocument::childElements(HtmlElement element) const {
    std::vector<HtmlElement> out;
    const GumboVector& children = element.node()->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (isElement(child) && !removed_.contains(child))
            out.emplace_back(child);
    }
    return out;
}

std::string HtmlDocument::text(HtmlElement element) const {
    std::string out;
    struct Frame {
        const GumboNode* node;
        bool closing;
    };
    // An element is visited twice, on opening and on closing, so a block can set a blank on both
    // sides: "a<p>b</p>c" gives "a b c".
    std::vector<Frame> stack{{element.node(), false}};
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        const GumboNode* node = frame.node;
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
            node->type == GUMBO_NODE_CDATA) {
            appendNormalised(out, node->v.text.text);
            continue;
        }
        if (!isElement(node) || removed_.contains(node))
            continue;
        const GumboTag tag = node->v.element.tag;
        if (separatesText(tag) && !out.empty() && out.back() != ' ')
            out += ' ';
        if (frame.closing || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE)
            continue;
        // Pushed below the children, so it is popped after all of them.
        stack.push_back({node, true});
        const GumboVector& children = node->v.element.children;
        for (unsigned i = children.length; i-- > 0;)
            stack.push_back({static_cast<const GumboNode*>(children.data[i]), false});
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    const auto first = out.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first);
}

void HtmlDocument::remove(HtmlElement element) {
    // Descendants are not recorded themselves: walks from above no longer reach them, but an
    // HtmlElement already held for one still gives its text.
    removed_.insert(element.node());
}

} // namespace kv::app
