#pragma once
// Replaying a saved action in a tab instead of planning anew, the replay-finished chat item, and
// the user's like, dislike and written feedback on a replay.
//
// explainBestMatch closes the tab's active working monologue (hiding the agent cards that follow
// it), shows the explanation the stored reply carries, and takes one of two roads: actions of the
// system-1 planner run as a plan with the codes of their subtasks; every other action runs its
// script and then the system-2 program recorded for the same query, cut down to literal calls of
// known natives (ReplayScript.h), and ends with a "Replay finished!" item that asks for likes.
//
// A replay is refused while an agent runs in the tab, and for an action saved by another user.

#include "app/agents/saved_actions/BookmarkManager.h"
#include "app/agents/saved_actions/ReplayTab.h"
#include "app/services/DebugOutputItem.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/WorkQueue.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class ActionManager;

struct ReplayServices {
    // The signed-in user's id; absent when nobody is signed in. Any thread.
    std::function<std::optional<std::string>()> signedInUserId;
    // The recorded system-2 program of the action's query; empty when there is none.
    std::function<std::string(const std::string& userId, const std::string& actionId)> fetchSystem2Code;
    // The "get_subtask_action_codes" reply for {"action_id", "user_id"}.
    std::function<ServerResult<nlohmann::json>(nlohmann::ordered_json body)> fetchSubtaskCodes;
    // Posts to "/bookmark_action/replay"; the result is not looked at.
    std::function<void(const nlohmann::ordered_json& body)> postBookmarkReplay;
    // Posts to the cloud function "bookmark_action/replay/feedback"; the result is not looked at.
    std::function<void(const nlohmann::ordered_json& body)> postReplayFeedback;
    // Answers the query from the context in the conversation; nothing for a blank context.
    std::function<void(const std::string& query, const std::string& context,
                       const std::shared_ptr<ActionManager>& conversation)>
        answerQueryWithContext;
    // Queues work on the main thread without waiting; absent: MainActor::post.
    std::function<void(std::function<void()>)> postToMainThread;
    // The script engine's check of one stored line (ScriptSyntaxCheck.h); absent: made per replay.
    std::function<std::function<bool(std::string_view)>()> makeSyntaxCheck;

    static ReplayServices of(const KevoltaServer& server);
};

class SavedActionReplay {
public:
    enum class Refusal { agentRunning, otherUsersAction };
    static constexpr std::string_view agentRunningText = "Agent is currently running, please try later";
    static constexpr std::string_view otherUsersActionText =
        "This saved action belongs to another account, so it was not replayed.";

    // The manager receives the statistics of likes and dislikes; it outlives the replay.
    SavedActionReplay(BookmarkManager& manager, ReplayServices services);
    ~SavedActionReplay();
    SavedActionReplay(const SavedActionReplay&) = delete;
    SavedActionReplay& operator=(const SavedActionReplay&) = delete;

    // Worker thread: replays the action in the tab and returns when it has ended.
    std::expected<void, Refusal> explainBestMatch(ReplayTab& tab, const SavedAction& action);

    // Appends the replay-finished item with like, dislike and feedback, and asks for follow-ups.
    void addReplayFinishedItem(const std::shared_ptr<ActionManager>& conversation, const std::string& message,
                               const SavedAction& action);
    void like(const std::shared_ptr<ActionManager>& conversation, const DebugOutputItem& item,
              const SavedAction& action);
    void dislike(const std::shared_ptr<ActionManager>& conversation, const DebugOutputItem& item,
                 const SavedAction& action);
    void sendReplayFeedback(const std::string& text, const SavedAction& action);

    // Waits for the posts started so far (tests and shutdown).
    void waitForTasks();

private:
    enum class Verdict { liked, disliked };
    void answer(const std::shared_ptr<ActionManager>& conversation, const DebugOutputItem& item,
                const SavedAction& action, Verdict verdict);
    void closeActiveMonologue(ActionManager& conversation);
    void runPlannerRoad(ReplayTab& tab, const SavedAction& action);
    void runScriptRoad(ReplayTab& tab, const SavedAction& action, const std::string& script);
    void toMainThread(std::function<void()> work);

    BookmarkManager& manager_;
    ReplayServices services_;
    // Fetches the stored program while the action's script runs.
    platform::WorkQueue fetches_{{.name = "kv-replay-fetch"}};
    // Declared last: goes first, waiting for the posts that use the members above.
    platform::BackgroundTasks tasks_{{.name = "kv-replay", .maxThreads = 2}};
};

// The chat item that ends a replay, before its like or dislike actions are attached.
DebugOutputItem replayFinishedItem(const std::string& message);

} // namespace kv::app
