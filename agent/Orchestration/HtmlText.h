#pragma once
// The readable text of an HTML page: its text nodes in document order, script, style and template
// contents left out, blanks between block elements, whitespace runs collapsed to single blanks and
// the ends trimmed. The page is only ever read as text.

#include <string>
#include <string_view>

namespace kv::agent {

std::string htmlText(std::string_view html);

} // namespace kv::agent
