#pragma once
// The recent conversation of a tab as one block of context text for the agents' prompts.

#include "app/browser/TabConversation.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// One line of a conversation as the agents' prompts show it: "role: text", the text on one line (its
// line breaks and runs of blanks one space each) and cut at a word with "…" past lineLength
// characters; "" for a text with nothing in it.
inline constexpr std::size_t chatLineLength = 400;
std::string chatLine(std::string_view role, std::string_view text);

// The last three user messages with, for each, the agent reply that follows it most recently, and
// the reply before the oldest of them; hidden, blank and non-regular agent items (suggestion lists,
// progress, results) are left out. One chatLine each, wrapped in "<chatHistory>" tags on lines of
// their own; "" when nothing is collected.
std::string chatHistoryText(const std::vector<ChatItem>& items);

} // namespace kv::app
