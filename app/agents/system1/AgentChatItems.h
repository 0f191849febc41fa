#pragma once
// The agent's own lines in a conversation: a monologue message of a given kind, and the item that asks
// the user to sign in again.

#include "app/conversation/ActionManager.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kv::app {

ActionManager::MonologueMessage agentMessage(std::string text, DebugOutputItemKind kind);
DebugOutputItem signInItem();
// The note naming the kinds of background differences a program met, or none when it met none.
std::optional<std::string> backgroundItemsNotice(const std::map<std::string, std::int64_t>& seen);

} // namespace kv::app
