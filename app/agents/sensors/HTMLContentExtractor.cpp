/*
 * Turns a parsed page into what the agents use: a selector and text for each interactive element,
 * and one string of readable text. Fixed selector lists run through CssSelector over soup_, and
 * the interactive elements found are described by uniqueSelector, or by regularSelector when an id
 * or class cannot be written unescaped. extractTextContent marks elements as removed in soup_, so
 * later queries see a smaller page and may number siblings differently.
 */
#include "app/agents/sensors/HTMLContentExtractor.h"

#include "app/agents/sensors/CssSelector.h"
#include "app/services/Logger.h"

#include <algorithm>
#include <unordered_map>

namespace kv::app {

// The class and style entries are substring tests, so a div with class "nav-link-item" counts as
// interactive through "link".
const std::string_view interactiveHtmlSelectorList = "a, button, input, select, textarea,\n"
                                                     " [onclick], [role=\"button\"], [href],\n"
                                                     " [class*=\"button\"], [class*=\"btn\"],\n"
                                                     " [class*=\"click\"], [class*=\"link\"],\n"
                                                     " [style*=\"cursor: pointer\"],\n"
                                                     " [class*=\"-link-\"]";

namespace {

// A selector that fails to parse is logged and gives an empty list, which callers cannot tell from
// a page without matches.
std::vector<HtmlElement> selectOrLog(const HtmlDocument& document, std::string_view selector,
                                     std::string_view context) {
    auto parsed = CssSelector::parse(selector);
    if (!parsed) {
        Logger::error(context, parsed.error().description);
        return {};
    }
    return parsed->select(document);
}

} // namespace

namespace {

using SelectorResult = std::expected<std::string, UniqueSelectorError>;
using SelectorMemo = std::unordered_map<const GumboNode*, SelectorResult>;

// The parents' selectors are shared by their children: each is built once per memo.
const SelectorResult& uniqueSelector(const HtmlDocument& document, HtmlElement element, SelectorMemo& memo) {
    if (const auto found = memo.find(element.node()); found != memo.end())
        return found->second;
    // Failures are kept as well as selectors. The returned reference stays valid while more
    // entries are added, because unordered_map does not move its elements on a rehash.
    const auto keep = [&](SelectorResult result) -> const SelectorResult& {
        return memo.emplace(element.node(), std::move(result)).first->second;
    };
    const std::string_view id = element.attribute("id").value_or("");
    if (!id.empty()) {
        if (!isPlainSelectorName(id))
            return keep(
                std::unexpected(UniqueSelectorError{"id \"" + std::string(id) + "\" needs escaping"}));
        return keep("#" + std::string(id));
    }
    std::string part = element.tagName();
    for (const auto& name : element.classNames()) {
        if (!isPlainSelectorName(name))
            return keep(std::unexpected(UniqueSelectorError{"class \"" + name + "\" needs escaping"}));
        part += "." + name;
    }
    const auto parent = document.parentElement(element);
    if (!parent)
        return keep(std::move(part));
    // The position counts siblings by tag alone, as :nth-of-type does; classes play no part. The
    // second of two buttons gets ":nth-of-type(2)" whatever its classes, and removed siblings are
    // not counted.
    long sameTag = 0;
    long position = 0;
    for (const HtmlElement& sibling : document.childElements(*parent)) {
        if (!sibling.hasSameTag(element))
            continue;
        ++sameTag;
        if (sibling == element)
            position = sameTag;
    }
    if (sameTag > 1)
        part += ":nth-of-type(" + std::to_string(position) + ")";
    // The recursion climbs until an ancestor has an id or no parent element. An ancestor whose id
    // or class needs escaping makes this element fail with the same error.
    const SelectorResult& above = uniqueSelector(document, *parent, memo);
    if (!above)
        return keep(std::unexpected(above.error()));
    return keep(*above + " > " + part);
}

} // namespace

std::expected<std::string, UniqueSelectorError> uniqueSelector(const HtmlDocument& document,
                                                               HtmlElement element) {
    // The memo starts empty on each call, so positions reflect the removals made so far. The
    // result is copied out before the memo is destroyed.
    SelectorMemo memo;
    return uniqueSelector(document, element, memo);
}

HTMLContentExtractor::HTMLContentExtractor(std::string html) : soup_(std::move(html)) {}

std::vector<HtmlElement> HTMLContentExtractor::allElements() const {
    return selectOrLog(soup_, "*", "error getting all elements:");
}

std::vector<InteractiveHtmlElement> HTMLContentExtractor::extractInteractiveElements() const {
    std::vector<InteractiveHtmlElement> out;
    for (const HtmlElement& element :
         selectOrLog(soup_, interactiveHtmlSelectorList, "Error parsing HTML:")) {
        auto selector = uniqueSelector(soup_, element);
        std::string text = soup_.text(element);
        if (selector)
            out.push_back({std::move(*selector), std::move(text), element});
        else
            out.push_back({regularSelector(element), text + " (Regular Selector)", element});
    }
    return out;
}

std::string HTMLContentExtractor::extractTextContent() {
    // Each selection is a finished list, so marking its elements as removed does not disturb the
    // loop over it.
    for (const std::string_view hidden :
         {"script", "style", "noscript", "[class*='hidden']", "[style*='display: none']"})
        for (const HtmlElement& element : selectOrLog(soup_, hidden, "Error parsing HTML:"))
            soup_.remove(element);
    std::string out;
    for (const HtmlElement& element :
         selectOrLog(soup_, "p, h1, h2, h3, h4, h5, div, span", "Error parsing HTML:")) {
        const std::string text = soup_.text(element);
        // Skipping empty texts keeps doubled blanks out of the joined string.
        if (text.empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += text;
    }
    return out;
}

std::string HTMLContentExtractor::regularSelector(HtmlElement element) const {
    std::string selector = element.tagName() + "#" + std::string(element.attribute("id").value_or(""));
    const std::string_view classes = element.attribute("class").value_or("");
    if (!classes.empty()) {
        std::string dotted(classes);
        // Each blank becomes its own dot, so "x  y" gives ".x..y"; tabs and line breaks stay as
        // they are.
        std::replace(dotted.begin(), dotted.end(), ' ', '.');
        selector += "." + dotted;
    }
    return selector;
}

} // namespace kv::app
