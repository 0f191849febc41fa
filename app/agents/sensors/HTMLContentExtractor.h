#pragma once
// What the agents take from a page's HTML: its interactive elements with a selector and their text,
// its readable text, and all its elements. The selector of an element is built by the same rule as
// the page script's (uniqueSelector), so a selector from either side names the same element.
//
// extractTextContent changes the document: the elements it removes are gone for every later query
// of the same extractor. One extractor is used by one thread at a time.

#include "app/agents/sensors/HtmlDocument.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

struct InteractiveHtmlElement {
    std::string selector;
    std::string text;
    HtmlElement element;
};

// The 14 selectors of elements a user can act on, as one selector list.
extern const std::string_view interactiveHtmlSelectorList;

// Why no selector could be built: an id or class that cannot stand in a selector unescaped.
struct UniqueSelectorError {
    std::string description;
};

// "#" + id when the element has one (even when another element has the same id); otherwise the tag
// with its classes (".a.b"), ":nth-of-type(k)" when same-tag siblings exist, below the parent's
// selector with " > ".
std::expected<std::string, UniqueSelectorError> uniqueSelector(const HtmlDocument& document,
                                                               HtmlElement element);

class HTMLContentExtractor {
public:
    explicit HTMLContentExtractor(std::string html);

    // Every element, in document order.
    std::vector<HtmlElement> allElements() const;
    // The elements matching interactiveHtmlSelectorList in document order, each with its unique
    // selector and text; where no unique selector can be built, the regular selector and the text
    // with " (Regular Selector)" appended.
    std::vector<InteractiveHtmlElement> extractInteractiveElements() const;
    // Removes scripts, styles, noscript blocks and elements marked hidden by class or inline style,
    // then joins the texts of every p, h1 to h5, div and span with blanks (nested ones repeat).
    std::string extractTextContent();
    // The tag, "#" + the id (the "#" even without id), "." + the class text with blanks made dots.
    std::string regularSelector(HtmlElement element) const;

    const HtmlDocument& soup() const { return soup_; }

private:
    HtmlDocument soup_;
};

} // namespace kv::app
