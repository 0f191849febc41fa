/*
 * Builds the chat item that closes a run and wires its like and dislike actions. showRunResultItem
 * creates both actions, packs them into the item and hands the append to a background task, so the
 * caller gets the id back without waiting. A later like or dislike runs its action, which swaps
 * the item for a thanks message and posts the feedback label from another background task. The
 * append task and the actions reach the conversation through a weak pointer and do nothing once it
 * is gone.
 */
#include "app/agents/orvane/System2ResultItem.h"

#include "app/conversation/ActionManager.h"
#include "platform/core/BackgroundTasks.h"

namespace kv::app {
namespace {

DebugOutputItem agentItem(std::string message, DebugOutputItemType type) {
    auto item = DebugOutputItem::fresh();
    item.message = std::move(message);
    item.owner = DebugOutputItemOwner::agent;
    item.type = std::move(type);
    item.allowMerge = false;
    item.monologueTitle = "Working monologue";
    return item;
}

// Replaces the item when the conversation still holds it, and only then posts the feedback.
std::function<void(const DebugOutputItem&)> feedbackAction(std::weak_ptr<ActionManager> weakManager,
                                                           System2EventPoster post, System2Feedback feedback,
                                                           std::string sessionId, std::string history) {
    return [=](const DebugOutputItem& item) {
        auto manager = weakManager.lock();
        if (!manager)
            return;
        manager->updateItem(item.id, [=](DebugOutputItem& shown) {
            // Overwriting the whole item also drops the type that holds the like and dislike
            // actions. This callback and the task below carry their own copies of the poster,
            // session id and history, so they do not depend on the action that started them.
            shown = system2ThanksItem(feedback);
            platform::backgroundTasks().start("system2 feedback", [=](const platform::CancellationToken&) {
                post(sessionId, history, std::string(feedbackLabel(feedback)));
            });
        });
    };
}

} // namespace

std::string_view feedbackLabel(System2Feedback feedback) {
    return feedback == System2Feedback::like ? "human.like" : "human.dislike";
}

DebugOutputItem system2ResultItem(const std::string& query, std::function<void(const DebugOutputItem&)> like,
                                  std::function<void(const DebugOutputItem&)> dislike) {
    SystemSuccessActions actions;
    actions.yesAction = std::move(like);
    actions.noAction = std::move(dislike);
    actions.callSystem2Action = [](const DebugOutputItem&) {};
    return agentItem(query, DebugOutputItemType::system2success(std::move(actions)));
}

DebugOutputItem system2ThanksItem(System2Feedback feedback) {
    auto item = agentItem(feedback == System2Feedback::like ? "Glad you liked it! 😊"
                                                            : "I'll improve myself next time! 😊",
                          DebugOutputItemType::regular());
    item.query.clear();
    item.active = true;
    item.hidden = false;
    item.isStreaming = false;
    item.isAsyncSubtask = false;
    return item;
}

std::string showRunResultItem(const System2ResultItemParts& parts, const std::string& query,
                              const std::string& actionHistory, const std::string& sessionId) {
    // The actions are stored in an item that goes into the conversation, so a shared pointer in
    // them could keep the conversation alive through its own item.
    std::weak_ptr<ActionManager> weak = parts.actionManager;
    auto item = system2ResultItem(
        query, feedbackAction(weak, parts.postEvent, System2Feedback::like, sessionId, actionHistory),
        feedbackAction(weak, parts.postEvent, System2Feedback::dislike, sessionId, actionHistory));
    // Copied before the task's capture moves item away; reading item.id afterwards would read a
    // moved-from string.
    const std::string id = item.id;
    platform::backgroundTasks().start("system2 result item",
                                      [weak, item = std::move(item)](const platform::CancellationToken&) {
                                          if (auto manager = weak.lock())
                                              manager->appendChatItem(item);
                                      });
    if (parts.askFollowUpQuestions)
        platform::backgroundTasks().start(
            "follow up questions",
            [ask = parts.askFollowUpQuestions](const platform::CancellationToken&) { ask(); });
    return id;
}

} // namespace kv::app
