#pragma once
// The plain text of an HTML document.

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// Every text node in document order (scripts, styles and templates left out), block elements and
// line breaks separated by a blank, runs of white space collapsed to one blank, the ends trimmed.
// "" for an empty document; none when the document cannot be parsed.
std::optional<std::string> plainTextFromHTML(std::string_view html);

} // namespace kv::app
