// How a text reaches the conversation: a new line of the working monologue, an addition to the
// previous message, a new message, and besides the conversation the current trajectory step, the
// external client that addressed the tab and the parent tab's conversation.

#include "app/conversation/ActionManager.h"

#include "app/conversation/ConversationTab.h"
#include "app/conversation/MergeMonologueLine.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/conversation/SettledItems.h"
#include "app/services/Logger.h"

#include <iostream>

namespace kv::app {

namespace {

constexpr std::string_view spokenPrefix = "I should say: ";

// Null both for a missing tab and for a tab without a parent, so callers need a single check
// before they repeat anything upwards.
std::shared_ptr<ActionManager> parentConversation(const std::shared_ptr<ConversationTab>& tab) {
    if (!tab)
        return nullptr;
    auto parent = tab->parent();
    return parent ? parent->actionManager() : nullptr;
}

} // namespace

ReplyRoute ActionManager::replyRoute(const std::shared_ptr<ConversationTab>& tab) const {
    ReplyRoute route{services_.replies, std::nullopt};
    if (tab)
        route.destination = tab->commandingPeer();
    return route;
}

void ActionManager::forwardToExternalClient(const std::shared_ptr<ConversationTab>& tab,
                                            const std::string& text) {
    // Only a tab with an API request has a client to answer; for other tabs this does nothing, so
    // callers need not check first.
    if (!tab || !tab->apiRequest())
        return;
    sendExternalResponse(replyRoute(tab), text, "message", std::nullopt, nlohmann::ordered_json::object(),
                         services_.clockRef());
    if (auto communicator = tab->sdkCommunicator())
        communicator->reportStatus("message", std::nullopt, {{"response", text}});
}

void ActionManager::addMonologueMessage(MonologueMessage m) {
    // Recorded before any check, so a text that is dropped below for want of an owner still stands
    // in the trajectory step.
    if (m.text)
        appendToLastStep(*m.text);

    // An active monologue ends the call here: a given item is not stored, and nothing is forwarded
    // or repeated in the parent. On an empty chat no monologue is looked for, so the text becomes
    // an ordinary message without the error being logged.
    if (m.type.kind == DebugOutputItemKind::monologue && !settledItems(*this).empty()) {
        if (auto monologueID = lastActiveMonologueID()) {
            if (m.text)
                updateItem(*monologueID,
                           [text = *m.text](DebugOutputItem& item) { mergeMonologueLine(item, text, text); });
            return;
        }
        Logger::error("No monologue found, print to console directly");
    }

    const auto tab = browserTab();
    if (m.item) {
        // Passed as a copy because the parent may still need the item; both conversations then
        // hold an item with the same id.
        appendChatItem(*m.item);
        if (m.owner == DebugOutputItemOwner::agent)
            if (auto parent = parentConversation(tab))
                parent->appendChatItem(std::move(*m.item));
        return;
    }
    if (!m.text || !m.owner) {
        std::cout << "both text and owner required" << std::endl;
        return;
    }
    const std::string& text = *m.text;

    std::optional<Feedback> feedback;
    if (m.feedbackInfo) {
        // The closure ends up in an item of this conversation's own store, so a strong pointer
        // would form a cycle and keep the conversation alive.
        std::weak_ptr<ActionManager> weak = weak_from_this();
        feedback = Feedback{[weak, info = *m.feedbackInfo](const std::string& feedbackText) {
            if (auto self = weak.lock())
                self->sendKnowledgeFeedback(feedbackText, info);
        }};
    }

    // Queued changes must count here, or a message sent right after a mergeable one would not find
    // it as the last item.
    const auto items = settledItems(*this);
    const DebugOutputItem* last = items.empty() ? nullptr : items.back().get();
    if (last && last->owner == *m.owner && last->allowMerge && m.allowMerge) {
        // "part one\n" followed by "part two" becomes "part one\n\npart two\n", with an empty line
        // between the parts.
        updateItem(last->id, [text](DebugOutputItem& item) { item.message += "\n" + text + "\n"; });
    } else {
        DebugOutputItem item = DebugOutputItem::fresh();
        item.message = text + "\n";
        item.owner = *m.owner;
        // Whatever type the caller gave, the stored item is regular; the code travels inside the
        // type.
        item.type = DebugOutputItemType::regular(std::move(feedback), m.code);
        item.allowMerge = m.allowMerge;
        appendChatItem(std::move(item));
    }

    forwardToExternalClient(tab, text);

    if (m.repeatInParent && *m.owner == DebugOutputItemOwner::agent) {
        // Without an id the repeat is skipped silently; an id without a parent conversation is
        // logged as an error.
        const auto parentMonologue = monologueIDInParentTab();
        if (!parentMonologue)
            return;
        if (auto parent = parentConversation(tab))
            parent->updateItem(*parentMonologue,
                               [text](DebugOutputItem& item) { item.monologue.push_back(text); });
        else
            Logger::error("Trying to append to parent monologue but parent is nil.");
    }
}

bool ActionManager::addMonologueAnswer(const std::string& answer) {
    // The step receives the answer even when there is no monologue and the call returns false.
    appendToLastStep(answer);
    const auto monologueID = lastActiveMonologueID();
    if (!monologueID)
        return false;
    updateItem(*monologueID, [answer](DebugOutputItem& item) { item.monologueAnswers.push_back(answer); });
    return true;
}

void ActionManager::logAgentMessage(const std::string& message, bool repeatInParent, bool useMonologue) {
    appendToLastStep(message);
    const auto tab = browserTab();
    forwardToExternalClient(tab, message);
    if (repeatInParent)
        if (auto parent = parentConversation(tab))
            parent->logAgentMessage(message, false, true);

    if (useMonologue)
        if (auto monologueID = lastActiveMonologueID()) {
            std::string line = std::string(spokenPrefix) + "\n " + message;
            // The lambda is mutable so that its captured line can be handed over by move, which
            // makes the change fit for one call.
            updateItem(*monologueID, [message, line = std::move(line)](DebugOutputItem& item) mutable {
                mergeMonologueLine(item, message, std::move(line));
            });
            return;
        }

    DebugOutputItem item = DebugOutputItem::fresh();
    item.message = message + "\n";
    item.owner = DebugOutputItemOwner::agent;
    // currentCode may be read from any thread, while the code property belongs to the main thread.
    item.type = DebugOutputItemType::regular(std::nullopt, currentCode());
    appendChatItem(std::move(item));
}

} // namespace kv::app
