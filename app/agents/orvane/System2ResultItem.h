#pragma once
// The chat item that ends a system-2 run: the query as a system-2 result with like and dislike. Like
// or dislike replaces the item with a short thanks and posts the user's feedback ("human.like" or
// "human.dislike") with the run's action history as a system-2 event; on an item that is no longer in
// the conversation neither happens. The planning agent and the computer-use agent both end with it.

#include "app/services/DebugOutputItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

class ActionManager;

enum class System2Feedback { like, dislike };
std::string_view feedbackLabel(System2Feedback feedback); // "human.like", "human.dislike"

// Posts a system-2 event: session id, data, feedback label (none: no feedback key).
using System2EventPoster = std::function<void(const std::string& sessionId, const std::string& data,
                                              const std::optional<std::string>& feedback)>;

// The result item (type system2success) with the given actions; its call-system-2 action does nothing.
DebugOutputItem system2ResultItem(const std::string& query, std::function<void(const DebugOutputItem&)> like,
                                  std::function<void(const DebugOutputItem&)> dislike);
// The thanks item that replaces a liked or disliked result.
DebugOutputItem system2ThanksItem(System2Feedback feedback);

struct System2ResultItemParts {
    std::shared_ptr<ActionManager> actionManager; // required
    System2EventPoster postEvent;                 // required
    // Follow-up questions for the page (empty: none are asked).
    std::function<void()> askFollowUpQuestions;
};

// Appends the result item to the conversation and asks the follow-up questions, both as background
// tasks of the process. Returns the item's id.
std::string showRunResultItem(const System2ResultItemParts& parts, const std::string& query,
                              const std::string& actionHistory, const std::string& sessionId);

} // namespace kv::app
