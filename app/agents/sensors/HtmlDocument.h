#pragma once
// A page's HTML parsed by gumbo (HTML5 rules, so any text gives a document): its elements in
// document order, their attributes and whitespace-normalised text, and removal of elements, after
// which every later read of the document skips them and everything below them.
//
// One document is used by one thread at a time. Elements are handles into their document and are
// valid while it lives.

#include <gumbo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kv::app {

class HtmlElement {
public:
    explicit HtmlElement(const GumboNode* node) : node_(node) {}

    // The tag name in lower case ("div", "my-widget").
    std::string tagName() const;
    // The attribute's value; none when the element has no such attribute. Names are lower case.
    std::optional<std::string_view> attribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const { return attribute(name).has_value(); }
    // Whether the two have the same tag name (without building the names for known tags).
    bool hasSameTag(const HtmlElement& other) const;
    // The class attribute split at white space, empty parts dropped.
    std::vector<std::string> classNames() const;

    const GumboNode* node() const { return node_; }
    friend bool operator==(const HtmlElement&, const HtmlElement&) = default;

private:
    const GumboNode* node_;
};

class HtmlDocument {
public:
    explicit HtmlDocument(std::string html);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    // The html element.
    HtmlElement root() const;
    // Every element, a parent before its children.
    std::vector<HtmlElement> elements() const;
    // The element's parent element; none for the root.
    std::optional<HtmlElement> parentElement(HtmlElement element) const;
    // The element children in order.
    std::vector<HtmlElement> childElements(HtmlElement element) const;
    // The text below the element with runs of white space made one blank, blanks between block
    // elements, trimmed. Script and style contents are not text.
    std::string text(HtmlElement element) const;

    void remove(HtmlElement element);
    bool isRemoved(HtmlElement element) const { return removed_.contains(element.node()); }

private:
    std::string html_; // gumbo's tree points into it
    GumboOutput* output_;
    std::unordered_set<const GumboNode*> removed_;
};

} // namespace kv::app
