#pragma once
// The recent conversation of a tab as one block of context text for the agents' prompts.

#include "app/browser/TabConversation.h"

#include <string>
#include <vector>

namespace kv::app {

// The last three user messages with, for each, the agent reply that follows it most recently (cut
// to its last 100 characters), and the reply before the oldest of them; hidden and non-regular
// agent items are left out. Wrapped in "<chatHistory>" tags; "" when nothing is collected.
std::string chatHistoryText(const std::vector<ChatItem>& items);

} // namespace kv::app
