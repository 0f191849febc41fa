#include "app/agents/sensors/HTMLContentExtractor.h"

#include "app/agents/sensors/CssSelector.h"
#include "app/services/Logger.h"

#include <algorithm>

namespace kv::app {

const std::string_view interactiveHtmlSelectorList = "a, button, input, select, textarea,\n"
                                                     " [onclick], [role=\"button\"], [href],\n"
                                                     " [class*=\"button\"], [class*=\"btn\"],\n"
                                                     " [class*=\"click\"], [class*=\"link\"],\n"
                                                     " [style*=\"cursor: pointer\"],\n"
                                                     " [class*=\"-link-\"]";

namespace {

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

std::expected<std::string, UniqueSelectorError> uniqueSelector(const HtmlDocument& document,
                                                               HtmlElement element) {
    const std::string_view id = element.attribute("id").value_or("");
    if (!id.empty()) {
        if (!isPlainSelectorName(id))
            return std::unexpected(UniqueSelectorError{"id \"" + std::string(id) + "\" needs escaping"});
        return "#" + std::string(id);
    }
    const std::string tag = element.tagName();
    std::string part = tag;
    for (const auto& name : element.classNames()) {
        if (!isPlainSelectorName(name))
            return std::unexpected(UniqueSelectorError{"class \"" + name + "\" needs escaping"});
        part += "." + name;
    }
    const auto parent = document.parentElement(element);
    if (!parent)
        return part;
    long sameTag = 0;
    long position = 0;
    for (const HtmlElement& sibling : document.childElements(*parent)) {
        if (sibling.tagName() != tag)
            continue;
        ++sameTag;
        if (sibling == element)
            position = sameTag;
    }
    if (sameTag > 1)
        part += ":nth-of-type(" + std::to_string(position) + ")";
    auto above = uniqueSelector(document, *parent);
    if (!above)
        return above;
    return *above + " > " + part;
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
    for (const std::string_view hidden :
         {"script", "style", "noscript", "[class*='hidden']", "[style*='display: none']"})
        for (const HtmlElement& element : selectOrLog(soup_, hidden, "Error parsing HTML:"))
            soup_.remove(element);
    std::string out;
    for (const HtmlElement& element :
         selectOrLog(soup_, "p, h1, h2, h3, h4, h5, div, span", "Error parsing HTML:")) {
        const std::string text = soup_.text(element);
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
        std::replace(dotted.begin(), dotted.end(), ' ', '.');
        selector += "." + dotted;
    }
    return selector;
}

} // namespace kv::app
