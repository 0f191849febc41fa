#pragma once
// The conversation's side of a run's controllers: the slider's question goes to the language
// service through the conversation (no persona, no chat item), and what acts differently on a
// background tab is counted in it.

#include "app/control/controllers/ControllerFactory.h"
#include "app/conversation/ActionManager.h"

#include <memory>

namespace kv::app {

// Held weakly: once the conversation is gone the question fails and nothing is counted. Without a
// conversation (a developer tool's controllers) the same.
ConversationHooks controllerHooks(const std::shared_ptr<ActionManager>& conversation);

} // namespace kv::app
