/*
 * Replays a saved action in a tab and handles the user's verdict on it. explainBestMatch checks
 * the owner and the run flag, closes the old monologue, posts the explanation and then takes the
 * planner or the script road on the calling thread. The script road fetches the recorded system-2
 * program while the script runs, and runs its filtered lines afterwards in the same runner.
 * Verdicts and feedback arrive later through callbacks stored in the finish item; their posts go
 * through tasks_, while the manager's statistics are updated on the main thread.
 */
#include "app/agents/saved_actions/SavedActionReplay.h"

#include "app/agents/replies/ReplyText.h"
#include "app/agents/saved_actions/ReplayScript.h"
#include "app/agents/saved_actions/ScriptSyntaxCheck.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <algorithm>
#include <future>
#include <iostream>

namespace kv::app {

namespace {

// Only these kinds disappear when a monologue is closed; anything else after it, such as a regular
// message, stays visible.
bool hiddenByReplay(DebugOutputItemKind kind) {
    switch (kind) {
    case DebugOutputItemKind::recommendation:
    case DebugOutputItemKind::system1success:
    case DebugOutputItemKind::system2success:
    case DebugOutputItemKind::monologue:
    case DebugOutputItemKind::subtask:
        return true;
    default:
        return false;
    }
}

void postAgentMessage(ActionManager& conversation, std::string text) {
    ActionManager::MonologueMessage message;
    message.text = std::move(text);
    message.owner = DebugOutputItemOwner::agent;
    message.type = DebugOutputItemType::regular();
    conversation.addMonologueMessage(std::move(message));
}

// Joins the blocks as they are, without the trimming and the removal of a leftover fence that
// replayScriptText does for the script road.
std::string joinedBlocks(std::string_view code) {
    std::string joined;
    const auto blocks = extractCodeBlocks(code);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        joined += (i > 0 ? "\n" : "") + blocks[i];
    return joined;
}

bool isActiveMonologue(const DebugOutputItem& item) {
    return item.type.kind == DebugOutputItemKind::monologue && item.active;
}

// The lines of the last active monologue of the store, joined by line feeds.
std::string activeMonologueText(ActionManager& conversation) {
    // Chat changes still queued must land first, or the snapshot taken next could lack the latest
    // lines.
    conversation.waitForChatChanges();
    const auto items = conversation.debugOutputManager().sharedItems();
    const auto active =
        std::find_if(items.rbegin(), items.rend(), [](const auto& item) { return isActiveMonologue(*item); });
    if (active == items.rend())
        return "";
    std::string text;
    for (const auto& line : (*active)->monologue)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

DebugOutputItem answerItem(const DebugOutputItem& finished, std::string message) {
    // The item keeps its id: the store's items never change theirs.
    DebugOutputItem answer = finished;
    answer.message = std::move(message);
    // Replacing the type also drops the like, dislike and feedback callbacks held by the
    // replay-finish type, so the answered item no longer offers them.
    answer.type = DebugOutputItemType::regular();
    return answer;
}

} // namespace

// The functions keep a reference to server, which must outlive them. signedInUserId is not set
// here and has to be supplied separately: without it explainBestMatch finds no user and refuses
// every action. answerQueryWithContext is also left empty, which skips the answer; the main-thread
// and syntax-check hooks have fallbacks.
ReplayServices ReplayServices::of(const KevoltaServer& server) {
    ReplayServices services;
    services.fetchSystem2Code = [&server](const std::string& userId, const std::string& actionId) {
        return server.fetchSystem2Code(userId, actionId);
    };
    services.fetchSubtaskCodes = [&server](nlohmann::ordered_json body) {
        return server.getChatResponseAsJson(std::nullopt, "get_subtask_action_codes", std::move(body));
    };
    services.postBookmarkReplay = [&server](const nlohmann::ordered_json& body) {
        (void)server.postBookmarkReplay(body);
    };
    services.postReplayFeedback = [&server](const nlohmann::ordered_json& body) {
        (void)server.updateCloudFunctions(std::nullopt, "bookmark_action/replay/feedback", body);
    };
    return services;
}

DebugOutputItem replayFinishedItem(const std::string& message) {
    DebugOutputItem item = DebugOutputItem::fresh();
    item.message = message;
    item.owner = DebugOutputItemOwner::agent;
    // The callbacks are empty at this point; addReplayFinishedItem replaces this type with one
    // that carries them.
    item.type = DebugOutputItemType::replayFinish({});
    item.allowMerge = false;
    item.monologueTitle = "Working monologue";
    item.active = true;
    return item;
}

SavedActionReplay::SavedActionReplay(BookmarkManager& manager, ReplayServices services)
    : manager_(manager), services_(std::move(services)) {}

SavedActionReplay::~SavedActionReplay() = default;

void SavedActionReplay::toMainThread(std::function<void()> work) {
    if (services_.postToMainThread)
        services_.postToMainThread(std::move(work));
    else
        platform::MainActor::post(std::move(work));
}

// Covers the work in tasks_ only. The statistics update that answer hands to toMainThread is not
// waited for.
void SavedActionReplay::waitForTasks() {
    tasks_.drainForTests();
}

std::expected<void, SavedActionReplay::Refusal>
SavedActionReplay::explainBestMatch(ReplayTab& tab, const SavedAction& action) {
    const auto conversation = tab.conversation();
    const auto user = services_.signedInUserId ? services_.signedInUserId() : std::nullopt;
    // Being signed out counts as a mismatch. This check and the next come before any change to the
    // old monologue, so a refused replay adds at most one message and runs nothing.
    if (!user || *user != action.user_id) {
        Logger::warn("refused to replay saved action", action.id, "of another user");
        if (conversation)
            postAgentMessage(*conversation, std::string(otherUsersActionText));
        return std::unexpected(Refusal::otherUsersAction);
    }
    if (tab.agentIsRunning()) {
        if (conversation)
            postAgentMessage(*conversation, std::string(agentRunningText));
        return std::unexpected(Refusal::agentRunning);
    }
    const auto script = replayScriptText(action.code);
    // Has to come before the explanation is posted: closing hides cards that follow the active
    // monologue, and the explanation must not be among them.
    if (conversation)
        closeActiveMonologue(*conversation);
    const auto explanation = replayExplanation(action.code);
    // Used for the log line only; showsReplayExplanation makes its own decision from the agent
    // type and the script.
    const bool noAction = codeLacksSystem1Action(script);
    Logger::debug("code contains action:", noAction ? "false" : "true");
    Logger::debug("extractedExplaination:", explanation ? "Optional(\"" + *explanation + "\")" : "nil");
    if (explanation && conversation && showsReplayExplanation(action.agentType, script))
        postAgentMessage(*conversation, *explanation);
    if (action.agentType == AgentType::S1Planner)
        runPlannerRoad(tab, action);
    else
        runScriptRoad(tab, action, script);
    return {};
}

void SavedActionReplay::closeActiveMonologue(ActionManager& conversation) {
    // On the store's own list, so that the walk sees what was appended just before.
    conversation.updateItems([](std::vector<DebugOutputItem>& items) {
        // The search runs from the end, so the last active monologue is found and the range from
        // rbegin to it holds just the items after it. For an active monologue, a recommendation
        // and a regular message, the recommendation is hidden, the message stays, and the
        // monologue remains visible but inactive. Earlier active monologues are not touched.
        const auto active = std::find_if(items.rbegin(), items.rend(), isActiveMonologue);
        if (active == items.rend())
            return;
        for (auto item = items.rbegin(); item != active; ++item)
            if (hiddenByReplay(item->type.kind))
                item->hidden = true;
        active->active = false;
    });
}

void SavedActionReplay::runPlannerRoad(ReplayTab& tab, const SavedAction& action) {
    std::map<std::string, std::string> subtaskCodes;
    nlohmann::ordered_json body = {{"action_id", action.id}, {"user_id", action.user_id}};
    // The subtask codes are optional: without the service an empty object stands in, and a failed
    // request is only logged. In both cases the plan runs with an empty map.
    auto reply = services_.fetchSubtaskCodes ? services_.fetchSubtaskCodes(std::move(body))
                                             : ServerResult<nlohmann::json>(nlohmann::json::object());
    if (!reply) {
        Logger::error("error:", reply.error().description());
    } else if (reply->is_object()) {
        // Values that are not strings are passed over, so {"a": "click(1)", "b": null} gives an
        // entry for "a" alone.
        for (const auto& [query, code] : reply->items())
            if (code.is_string())
                subtaskCodes[query] = code.get<std::string>();
    }
    // The flag is up for as long as runPlan lasts, and explainBestMatch refuses another replay in
    // this tab while it is set. This road adds no replay-finished item itself.
    tab.setAgentIsRunning(true);
    Logger::debug("Replaying using Orvane1.");
    tab.runPlan(joinedBlocks(action.code), subtaskCodes);
    tab.setAgentIsRunning(false);
}

void SavedActionReplay::runScriptRoad(ReplayTab& tab, const SavedAction& action, const std::string& script) {
    const auto conversation = tab.conversation();
    // Opened after the old monologue was closed, so activeMonologueText can find this one at the
    // end as the last active monologue.
    if (conversation)
        conversation->startMonologue("Working monologue", "Replaying...", DebugOutputItemOwner::agent,
                                     SimplePageSnapshot{"Replaying", std::nullopt});
    // Started before the script so that the download overlaps with its run. The task holds its own
    // copies of the fetch function and the action, and a missing service or a cancelled token
    // gives an empty program, the same as nothing recorded.
    auto system2 = platform::postForResult(
        fetches_, [fetch = services_.fetchSystem2Code, action](const platform::CancellationToken& token) {
            return fetch && !token.isCancelled() ? fetch(action.user_id, action.id) : std::string();
        });
    // One runner serves both programs, so globals set by the script are still there for the
    // system-2 lines.
    auto runner = tab.makeScriptRunner();
    if (runner)
        runner->run(script);
    // Waits for the fetch if it is slower than the script. The recorded program therefore never
    // starts before the script has ended.
    const auto stored = system2.get();
    std::cout << "Replay: system2 code = " << stored << std::endl;
    if (!stored.empty()) {
        const auto check = services_.makeSyntaxCheck ? services_.makeSyntaxCheck() : makeScriptSyntaxCheck();
        // The stored text is never run directly: only safe.program goes to the runner, and what
        // was left out is logged. If no line is kept, the second run is skipped.
        const auto safe = safeSystem2Program(stored, replayableNatives(), check);
        for (const auto& line : safe.skipped)
            Logger::warn("skipped a stored line that is not a literal call of a known action:", line);
        if (!safe.program.empty() && runner) {
            std::cout << "executing: " << safe.program << std::endl;
            runner->run(safe.program);
        }
    }
    // Without a conversation both programs have still run; only the answer and the finish item are
    // left out.
    if (!conversation)
        return;
    // The context is read after both programs have ended, and the saved title serves as the query.
    if (services_.answerQueryWithContext)
        services_.answerQueryWithContext(action.title, activeMonologueText(*conversation), conversation);
    addReplayFinishedItem(conversation, "Replay finished!", action);
}

void SavedActionReplay::addReplayFinishedItem(const std::shared_ptr<ActionManager>& conversation,
                                              const std::string& message, const SavedAction& action) {
    auto item = replayFinishedItem(message);
    // The callbacks are stored in an item that the conversation owns, so a shared pointer in them
    // would keep the conversation alive through itself. With a weak one, a verdict after the
    // conversation is gone does nothing. They also hold this, so the replay object must outlive
    // their use, and conversation must not be null here.
    std::weak_ptr<ActionManager> weak = conversation;
    ReplayFinishActions actions;
    actions.likeAction = [this, weak, action](const DebugOutputItem& finished) {
        if (auto alive = weak.lock())
            like(alive, finished, action);
    };
    actions.dislikeAction = [this, weak, action](const DebugOutputItem& finished) {
        if (auto alive = weak.lock())
            dislike(alive, finished, action);
    };
    // Feedback changes nothing in the chat, so it needs no conversation, only the text and the
    // action.
    actions.feedbackAction = [this, action](const std::string& text) { sendReplayFeedback(text, action); };
    item.type = DebugOutputItemType::replayFinish(std::move(actions));
    conversation->appendChatItem(std::move(item));
    // Runs after the append, in the background, and again holds the conversation weakly so that a
    // pending request for follow-ups does not extend its life.
    conversation->runInBackground([weak] {
        if (auto alive = weak.lock())
            alive->fetchRecommendations("Follow up questions:", true);
    });
}

void SavedActionReplay::like(const std::shared_ptr<ActionManager>& conversation, const DebugOutputItem& item,
                             const SavedAction& action) {
    answer(conversation, item, action, Verdict::liked);
}

void SavedActionReplay::dislike(const std::shared_ptr<ActionManager>& conversation,
                                const DebugOutputItem& item, const SavedAction& action) {
    answer(conversation, item, action, Verdict::disliked);
}

// Both verdicts share this path: the chat item turns into a plain reply, the server gets the
// record, and the manager counts the result. The three steps do not wait for one another, so a
// slow or failed post holds up neither the reply nor the statistics.
void SavedActionReplay::answer(const std::shared_ptr<ActionManager>& conversation,
                               const DebugOutputItem& item, const SavedAction& action, Verdict verdict) {
    const bool liked = verdict == Verdict::liked;
    // The item is looked up by id in the store, because the one passed in is the callback's
    // argument and not the place to make the change.
    conversation->updateItem(item.id, [text = liked ? "Glad you liked it! 😊" : "Wanna try something else? 😊"](
                                          DebugOutputItem& shown) { shown = answerItem(shown, text); });
    tasks_.start("replay verdict", [this, action, liked](const platform::CancellationToken&) {
        // The whole record is sent, with "success" set to true for a like and false for a dislike.
        auto body = action.toDictionary();
        body["success"] = liked;
        Logger::info(liked ? "user liked the replay" : "user dislike the replay");
        if (services_.postBookmarkReplay)
            services_.postBookmarkReplay(body);
    });
    // The action is captured by value, since the caller's reference may be gone when the main
    // thread gets to this.
    toMainThread([this, action, liked] {
        if (liked)
            manager_.recordLikedReplay(action);
        else
            manager_.recordDislikedReplay(action);
    });
}

void SavedActionReplay::sendReplayFeedback(const std::string& text, const SavedAction& action) {
    Logger::info("feedback from user " + action.user_id + "'s replay for " + action.id + ": " + text);
    nlohmann::ordered_json body = {{"id", action.id}, {"user_id", action.user_id}, {"feedback", text}};
    // The body is complete before the task starts and is moved into it, so the task does not
    // depend on text or action. An absent service makes the task do nothing.
    tasks_.start("replay feedback", [this, body = std::move(body)](const platform::CancellationToken&) {
        if (services_.postReplayFeedback)
            services_.postReplayFeedback(body);
    });
}

} // namespace kv::app
