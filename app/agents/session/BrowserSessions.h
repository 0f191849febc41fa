#pragma once
// The session agents of the program's tabs: for each task the send path hands over, the tab's
// controllers, script runner, page memory, verifier and fast agent are built on the tab, a session
// is made with the settings the send path decided, and the message is performed. The same builder
// makes the worker sessions of script subtasks (SessionFactory).
//
// The slower agents are built by the makers the program registers per kind; a kind without a maker
// leaves the session without a slower agent (its runs then end "Execution was not fully
// successful.").

#include "app/agents/runners/ScriptNatives.h"
#include "app/agents/session/SessionAgent.h"
#include "app/agents/session/SessionFactory.h"
#include "app/browser/AgentSessions.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

class ActionManager;
class AgentSettings;
class KevoltaServer;
class Scheduler;
class SubtaskLauncher;

// What a slower agent's maker is given.
struct System2Context {
    System2Construction construction;
    std::shared_ptr<BrowserTab> tab;
    std::shared_ptr<ActionManager> manager;
    std::shared_ptr<Memory> memory;
    platform::CancellationToken token;
};

// A slower agent with, for a subtask executor, the reader of its progress.
struct MadeSystem2 {
    std::shared_ptr<System2Agent> agent;
    std::function<System2Progress()> progress;
};
using System2Maker = std::function<MadeSystem2(const System2Context&)>;

// What the session's two-level planner is made from.
struct PlannerContext {
    SessionSettings settings;
    std::shared_ptr<BrowserTab> tab;
    std::shared_ptr<ActionManager> manager;
    // The session's script natives on the tab's controllers (clock and token included).
    NativeServices natives;
    std::shared_ptr<Memory> memory;
    platform::CancellationToken token;
};
using PlannerMaker = std::function<std::shared_ptr<SessionPlanner>(const PlannerContext&)>;

struct BrowserSessionsParts {
    // Opens the desktop the agents act on (the tabs' agent environment and page access); called once,
    // on the worker thread of the first task. False when it could not be opened.
    std::function<bool()> openDesktop;
    // The back-end client; outlives the sessions.
    const KevoltaServer* server = nullptr;
    // The conversation model of a tab; none when the tab has none.
    std::function<std::shared_ptr<ActionManager>(const BrowserTab&)> conversationOf;
    // Outlives the sessions.
    AgentSettings* agentSettings = nullptr;
    std::function<bool()> isInternalUser;
    // The administrators' switches and the user defaults (the verifier's, "skipFirebaseWriteForLLM").
    std::function<std::optional<bool>(std::string_view key)> userDefaultBool;
    std::function<std::optional<std::int64_t>(std::string_view key)> userDefaultInt;
    // Reloads the signed-in user's saved actions; blocks.
    std::function<void()> reloadSavedActions;
    // Starts a network measurement and prints the status.
    std::function<void()> logNetworkStatus;
    // Writes the concise answer of a fast run into the conversation; blocks.
    std::function<ClosingAnswer(const std::string& query, const std::string& context, ActionManager& manager)>
        answerQueryWithContext;
    std::map<System2Kind, System2Maker> system2Makers;
    PlannerMaker makePlanner;
    // The limit on subtasks running at once; outlives the sessions. Absent: scripts get no subtasks.
    Scheduler* scheduler = nullptr;
    // Told the message and the result text of every tab session that ran (worker thread).
    std::function<void(const std::string& message, const std::string& result)> sessionEnded;
    std::shared_ptr<platform::Clock> clock;
};

class BrowserSessions final : public AgentSessions,
                              public SessionFactory,
                              public std::enable_shared_from_this<BrowserSessions> {
public:
    static std::shared_ptr<BrowserSessions> create(BrowserSessionsParts parts);

    void performSession(BrowserTab& tab, const SessionRequest& request,
                        const platform::CancellationToken& token) override;
    void runVisionAgent(BrowserTab& tab, const VisionRequest& request,
                        const platform::CancellationToken& token) override;
    void explainBestMatch(BrowserTab& tab, const SavedAction& action) override;
    // Worker thread: opens the desktop the agents act on unless it is open (the tabs' environment
    // gets it); false when it cannot be opened. Blocks.
    bool openDesktop();
    std::optional<std::string> performSubtask(const std::shared_ptr<BrowserTab>& subTab,
                                              const std::string& request,
                                              const platform::CancellationToken& token) override;

    // Builds the session for a message on the tab (worker thread); none without a conversation.
    std::shared_ptr<SessionAgent> makeSession(const std::shared_ptr<BrowserTab>& tab,
                                              const SessionSettings& settings, const StateInfo& state,
                                              const platform::CancellationToken& token);

private:
    explicit BrowserSessions(BrowserSessionsParts parts) : parts_(std::move(parts)) {}

    // The script runner's subtasks: each runs as a worker session of this factory in a sub-tab.
    std::shared_ptr<SubtaskLauncher> subtaskLauncher(const std::shared_ptr<BrowserTab>& tab,
                                                     const SessionSettings& settings);
    // Opens the desktop once; the tree text of a state read before it opened is read again.
    void ensureDesktop(BrowserTab& tab, StateInfo& state);

    BrowserSessionsParts parts_;
    std::once_flag desktopOpened_;
    std::atomic<bool> desktopOpen_{false};
};

} // namespace kv::app
