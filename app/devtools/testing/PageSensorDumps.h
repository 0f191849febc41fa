#pragma once
// The texts "Count html/atree" prints to standard output: what the page sensors see of a tab, each
// text between a banner line and a count line. Counts are user-perceived characters, not bytes.
// Each function gives the items of one block; the printer writes every item as one line.
#include "app/control/AccessibilityTreeText.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

using DumpLines = std::vector<std::string>;

// The parser's document text is printed up to this many characters, then "...(truncated)".
inline constexpr std::size_t documentTextPrintLimit = 50000;

// The visible text of the HTML content extractor.
DumpLines visibleTextDump(const std::string& text);
// The HTML parser's whole-document text, cut at documentTextPrintLimit; the count is the whole's.
DumpLines documentTextDump(const std::string& text);
// The page element's subtree in the flat full format.
DumpLines flatTreeDump(const std::string& text);
// The id-to-box mapping of the numbered tree text, in ascending numeric id order.
DumpLines mappingDump(const BoxMap& mapping);
// The numbered (HTML-like) tree text.
DumpLines clickableTreeDump(const std::string& text);
// The tab's accessibility-tree text.
DumpLines accessibilityTreeDump(const std::string& text);
// The tab's flat description without advertisement areas.
DumpLines flatWithoutAdsDump(const std::string& text);

// A box as the mapping lists it: its kind, frame, description and number.
std::string boxText(const BrowserBoundingBox& box);

} // namespace kv::app
