#pragma once
// The agent's own lines in a conversation: a monologue message of a given kind, the item that asks
// the user to sign in again, and the one saying why the model failed (with its button to the model's
// settings).

#include "app/conversation/ActionManager.h"
#include "app/services/server/LLMError.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kv::app {

ActionManager::MonologueMessage agentMessage(std::string text, DebugOutputItemKind kind);
DebugOutputItem signInItem();
// The note naming the kinds of background differences a program met, or none when it met none.
std::optional<std::string> backgroundItemsNotice(const std::map<std::string, std::int64_t>& seen);
// The status of a run that ended on a model failure: nothing after it asks the model again.
inline constexpr const char* modelFailureStatus = "model failure";
// For an LLMError::modelFailure: the task stopped, why, and where to mend it.
DebugOutputItem modelFailureItem(const LLMError& error);

} // namespace kv::app
