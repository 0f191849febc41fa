/*
 * Formats extracted page elements as numbered lines of text, with the position in the vector
 * serving as the id.
 */
#include "app/devtools/testing/InteractiveElementLines.h"

namespace kv::app {

std::string interactiveElementLine(std::size_t index, const InteractiveHtmlElement& element) {
    return "id: " + std::to_string(index) + " text: " + element.text + " selector: " + element.selector;
}

std::string currentPageContent(const std::vector<InteractiveHtmlElement>& elements) {
    std::string out = "current page content: ";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // The break goes before each line but the first, so the text has no trailing break.
        if (i > 0)
            out += '\n';
        out += interactiveElementLine(i, elements[i]);
    }
    return out;
}

} // namespace kv::app
