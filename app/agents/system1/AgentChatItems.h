#pragma once
// The agent's own lines in a conversation: a monologue message of a given kind, and the item that asks
// the user to sign in again.

#include "app/conversation/ActionManager.h"

#include <string>

namespace kv::app {

ActionManager::MonologueMessage agentMessage(std::string text, DebugOutputItemKind kind);
DebugOutputItem signInItem();

} // namespace kv::app
