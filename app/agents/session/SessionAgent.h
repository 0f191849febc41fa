#pragma once
// The agents that work on one message of a tab, and the choice of which of them runs: the
// two-level planner when it is switched on; otherwise the fast agent, then the slower agent when
// the fast one hands over (or always, when the tab asks for it). A session is made for one message,
// performs it once and then lives on only in the actions of the feedback item it may have added.
//
// The tab's agent-running state is set once when perform starts and cleared once when it ends, so
// no second agent can start between the fast and the slower agent. A Stop cancels the session's
// token: the slower agent does not start after it and the run ends "Execution was not fully
// successful.".
//
// perform blocks its (worker) thread and never throws. Reports and reloads the run starts are
// background tasks of the session that outlive perform; waitForTasks lets a test wait for them.

#include "agent/Core/OutcomeV2.h"
#include "app/agents/records/Transition.h"
#include "app/agents/session/ConciseAnswer.h"
#include "app/agents/session/SessionSettings.h"
#include "app/agents/system1/System1Agent.h"
#include "app/agents/system2/System2Agent.h"
#include "app/services/DebugOutputItem.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Image.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

class ActionManager;
class Memory;

// What the session uses of its fast agent.
class SessionSystem1 {
public:
    virtual ~SessionSystem1() = default;
    // Worker thread.
    virtual System1Result run(const std::string& query, const std::string& context) = 0;
    virtual bool showSurveyAfterCompletion() const = 0;
    virtual std::vector<Transition> successfulTrajectory() const = 0;
    // Records the person's verdict ("human.like", "human.dislike", "human.system2") for the run's
    // document; returns at once.
    virtual void reportSystem1Complete(const std::string& sessionId, const std::string& status) = 0;
};

// The fast agent of the tab through the session's face.
std::shared_ptr<SessionSystem1> sessionSystem1(std::shared_ptr<System1Agent> agent);

// The value a plan's script returned, as a plain value; absent when it cannot be converted.
struct PlanReturn {
    std::optional<nlohmann::json> value;
};
// Success with the script's return value (none when it returned nothing), or the failure text.
using PlannerLoopResult = std::expected<std::optional<PlanReturn>, std::string>;

// What the session uses of its two-level planner.
class SessionPlanner {
public:
    virtual ~SessionPlanner() = default;
    // Worker thread: runs the whole plan with its replans.
    virtual PlannerLoopResult loop(const std::string& message, const std::string& debugCode,
                                   const std::string& context) = 0;
    virtual int numPlanningIterations() const = 0;
    virtual bool showSurveyAfterCompletion() const = 0;
    // The plan runner's step count and the screenshots its subtasks took.
    virtual int runnerStep() const = 0;
    virtual std::vector<platform::Image> subtaskScreenshots() const = 0;
    // Sends the run-complete record (the person's verdict, for like and dislike). Blocks.
    virtual void postRunComplete(const std::string& sessionId, const std::string& status) = 0;
};

// What the session does with its tab. Any thread unless stated; implementations hop to the main
// thread themselves.
class SessionTab {
public:
    virtual ~SessionTab() = default;
    virtual void setAgentIsRunning(bool running) = 0;
    virtual bool agentIsRunning() const = 0;
    // Starts job as the tab's agent task with a fresh token; false (and nothing starts) while an
    // agent of the tab runs.
    virtual bool startAgentTask(std::function<void(const platform::CancellationToken&)> job) = 0;
    // An external controlling process asked for the tab's run.
    virtual bool apiRequest() const = 0;
    // The tab the conversation belongs to serves that request (the final image goes there only).
    virtual bool conversationTabServesRequest() const = 0;
    // Sends a screenshot to the external process ("message", empty text and information).
    virtual void sendScreenshot(const platform::Image& image) = 0;
    // A "metric" status with {"response": text} to the external process.
    virtual void reportMetric(const std::string& response) = 0;
    // The closing report with the final screenshot (a main-thread task; does not wait).
    virtual void sendFinalImage(nlohmann::ordered_json info) = 0;
    // Starts a network measurement and prints the status as it stands.
    virtual void logNetworkStatus() = 0;
};

// What the session calls out to.
struct SessionServices {
    // Writes the concise answer of a successful fast run into the chat (blocks until the stream
    // ends; a blank context sends nothing).
    std::function<ClosingAnswer(const std::string& query, const std::string& context)> answerQueryWithContext;
    // Reloads the signed-in user's saved actions (blocks; the session runs it as a background task).
    std::function<void()> reloadSavedActions;
    // Adds the follow-up questions after the feedback item (blocks).
    std::function<void()> fetchFollowUps;
    // A user-defaults switch ("skipFirebaseWriteForLLM").
    std::function<std::optional<bool>(std::string_view key)> userDefaultBool;
    std::shared_ptr<platform::Clock> clock;
};

// What the feedback item's actions and the run report carry of a slower agent that is a subtask
// executor: its step count and the screenshots it took.
struct System2Progress {
    int step = 0;
    std::vector<platform::Image> screenshots;
};

class SessionAgent : public std::enable_shared_from_this<SessionAgent> {
public:
    struct Parts {
        SessionSettings settings;
        std::shared_ptr<ActionManager> manager;
        std::shared_ptr<SessionTab> tab;
        // The given fast agent, or none to have makeAgent1 build one.
        std::shared_ptr<SessionSystem1> agent1;
        std::function<std::shared_ptr<SessionSystem1>()> makeAgent1;
        // Built by the creator from system2ConstructionOf; none for the option `none`.
        std::shared_ptr<System2Agent> agent2;
        // Set when agent2 is a subtask executor.
        std::function<System2Progress()> system2Progress;
        // Always present, whatever use2LevelPlanner says.
        std::shared_ptr<SessionPlanner> planner;
        std::shared_ptr<Memory> memory;
        SessionServices services;
        // The session's token: a Stop cancels it.
        platform::CancellationToken token;
    };

    static constexpr std::string_view notFullySuccessful = "Execution was not fully successful.";
    static constexpr std::string_view system2Succeeded = "System2 succeeded.";
    static constexpr std::string_view likeReply = "Glad you liked it! 😊";
    static constexpr std::string_view dislikeReply = "I'll improve myself next time! 😊";

    static std::shared_ptr<SessionAgent> create(Parts parts);
    ~SessionAgent();
    SessionAgent(const SessionAgent&) = delete;
    SessionAgent& operator=(const SessionAgent&) = delete;

    // Worker thread: runs the message through the agents and returns the short result text.
    std::string perform(const std::string& message, const std::string& context);
    // Worker thread: the slower agent's run; a failure outcome when the session holds none.
    agent::OutcomePtr runAgent2(const std::string& query, const std::vector<Transition>& trajectory);

    // Adds the feedback item (and the follow-up questions) for the query; returns at once.
    void askForFeedback(const std::string& query, std::vector<Transition> trajectory, bool isSystem1);
    // The feedback item's actions.
    void handleLike(const DebugOutputItem& item);
    void handleDislike(const DebugOutputItem& item);
    void callSystem2(const std::string& query, std::vector<Transition> trajectory);

    bool waitForTasks(std::chrono::milliseconds limit);

    const SessionSettings& settings() const { return parts_.settings; }
    void setAlwaysRunAgent2(bool on) { parts_.settings.alwaysRunAgent2 = on; }
    bool hasAgent2() const { return static_cast<bool>(parts_.agent2); }
    const std::shared_ptr<SessionSystem1>& agent1() const { return parts_.agent1; }
    const std::shared_ptr<SessionPlanner>& planner() const { return parts_.planner; }

private:
    explicit SessionAgent(Parts parts);
    std::string plannerRoute(const std::string& message, const std::string& context);
    std::string system1Route(const std::string& message, const std::string& context);
    std::string system2Route(const std::string& message, const std::string& context,
                             const std::string& failure);
    void sendScreenshots(const std::vector<platform::Image>& images, std::string_view line);
    void sendCompletion(nlohmann::ordered_json info);
    void writeFeedback(const std::string& label, bool announce);
    void reportToAgent1(const std::string& sessionId, const std::string& label);
    void startTask(std::string label, std::function<void()> task);
    bool skipFirebaseWrite() const;

    Parts parts_;
    platform::BackgroundTasks tasks_;
};

// The route of a message and the failure text the slower agent starts from.
enum class SessionRoute { planner, system1, system2 };
SessionRoute sessionRouteOf(const SessionSettings& settings);
// Whether the slower agent takes over after the fast one, and with which failure text.
std::optional<std::string> system2FailureText(const SessionSettings& settings, const System1Result& outcome);
// Whether the failure text stops the run before the slower agent (a Stop, the token quota, an unknown
// user).
bool failureStopsSystem2(std::string_view failure);
// A plan's script value as the session returns it (a whole number without a fraction).
std::string printedPlanValue(const nlohmann::json& value);

} // namespace kv::app
