#pragma once
// What "CP" prints: the page's interactive elements as the page-script click path sees them, one line
// per element numbered from 0 in the extractor's order, after the title "current page content: ".

#include "app/agents/sensors/HTMLContentExtractor.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kv::app {

// "id: <index> text: <text> selector: <selector>"
std::string interactiveElementLine(std::size_t index, const InteractiveHtmlElement& element);

// "current page content: " and the element lines joined by line breaks, as one text.
std::string currentPageContent(const std::vector<InteractiveHtmlElement>& elements);

} // namespace kv::app
