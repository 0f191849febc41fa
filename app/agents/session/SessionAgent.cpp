/*
 * Runs a message through the agents the settings select and returns a short result text. perform
 * marks the tab as running, records the message and enters one of three routes; the fast route can
 * pass into the slower one with a failure text, and that text helps decide whether the slower
 * agent starts. Reports, reloads and the final image go through startTask so that perform does not
 * wait for them. The feedback item's actions hold the session and later come back into it on the
 * same parts_, either to report a verdict or to start the slower agent as a new task of the tab.
 */
#include "app/agents/session/SessionAgent.h"

#include "agent/Core/AgentEnvironment.h"
#include "app/agents/sensors/Memory.h"
#include "app/agents/system1/AgentChatItems.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"
#include "app/services/RawValue.h"
#include "platform/core/WorkQueue.h"

#include <cmath>

namespace kv::app {

using namespace std::chrono_literals;

namespace {

constexpr auto finalImagePause = 3s;
constexpr auto screenshotPause = 1s;

// Adapts the concrete fast agent to the session's interface by forwarding each call unchanged. It
// shares ownership, so the agent lives at least as long as this face.
class System1AgentFace final : public SessionSystem1 {
public:
    explicit System1AgentFace(std::shared_ptr<System1Agent> agent) : agent_(std::move(agent)) {}
    System1Result run(const std::string& query, const std::string& context) override {
        return agent_->run(query, context);
    }
    bool showSurveyAfterCompletion() const override { return agent_->showSurveyAfterCompletion(); }
    std::vector<Transition> successfulTrajectory() const override { return agent_->successfulTrajectory(); }
    void reportSystem1Complete(const std::string& sessionId, const std::string& status) override {
        agent_->reportSystem1Complete(sessionId, status);
    }

private:
    std::shared_ptr<System1Agent> agent_;
};

DebugOutputItem replyItem(std::string_view text) {
    DebugOutputItem reply = DebugOutputItem::fresh();
    reply.message = std::string(text);
    reply.owner = DebugOutputItemOwner::agent;
    reply.type = DebugOutputItemType::regular();
    reply.active = true;
    return reply;
}

// Puts the reply (a new item) in the place of the item with the id.
DebugOutputManager::ListMutation replacement(std::string id, DebugOutputItem reply) {
    // The mutation owns its id and reply, so it does not depend on the caller's locals when the
    // manager applies it.
    return [id = std::move(id), reply = std::move(reply)](std::vector<DebugOutputItem>& items) {
        for (auto& item : items)
            if (item.id == id) {
                // The whole item is overwritten, id included: afterwards the entry is found only
                // under the reply's id. When no item has the old id, the list stays as it is.
                item = reply;
                return;
            }
    };
}

} // namespace

std::shared_ptr<SessionSystem1> sessionSystem1(std::shared_ptr<System1Agent> agent) {
    return std::make_shared<System1AgentFace>(std::move(agent));
}

// The planner switch wins over the other settings. Without it, only an internal user with
// enableAgent1 off goes straight to the slower agent; for a user who is not internal the fast
// agent runs even when enableAgent1 is off.
SessionRoute sessionRouteOf(const SessionSettings& settings) {
    if (settings.use2LevelPlanner)
        return SessionRoute::planner;
    if (settings.enableAgent1 || !settings.isUserInternal)
        return SessionRoute::system1;
    return SessionRoute::system2;
}

// An empty optional means that the fast run stands. The always-run switch is tested first, so it
// hands over even after a success and the outcome's own status is then not used.
std::optional<std::string> system2FailureText(const SessionSettings& settings, const System1Result& outcome) {
    if (settings.alwaysRunAgent2)
        return std::string("Always run Agent 2");
    // A hand-over without a status must still return an engaged optional holding "", since nullopt
    // would be read as a success.
    if (outcome.handOver)
        return outcome.status.value_or("");
    return std::nullopt;
}

// A case-sensitive substring search, so "cancel" also catches "cancelled" anywhere in a longer
// text. Rewording a status elsewhere can change whether the slower agent starts.
bool failureStopsSystem2(std::string_view failure) {
    for (std::string_view word : {"cancel", "personal token", "user not found", modelFailureStatus})
        if (failure.find(word) != std::string_view::npos)
            return true;
    return false;
}

std::string printedPlanValue(const nlohmann::json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e15)
            return std::to_string(static_cast<long long>(number));
    }
    return value.dump();
}

std::shared_ptr<SessionAgent> SessionAgent::create(Parts parts) {
    // The last holder is often the chat (a replaced feedback item, on the main thread), while the
    // session's and its agents' background tasks may wait for the main thread: a session always
    // goes on a worker of its own.
    return std::shared_ptr<SessionAgent>(new SessionAgent(std::move(parts)), [](SessionAgent* session) {
        // The queue is static and serial: all sessions share it and are destroyed one after
        // another. The deleter only posts, so whoever drops the last reference does not run the
        // destructor on its own thread.
        static platform::WorkQueue releases(platform::WorkQueue::Options{
            .kind = platform::WorkQueue::Kind::serial, .name = "kv-session-end"});
        releases.post([session](const platform::CancellationToken&) { delete session; });
    });
}

SessionAgent::SessionAgent(Parts parts)
    : parts_(std::move(parts)),
      tasks_(platform::BackgroundTasks::Options{.name = "kv-session", .maxThreads = 4}) {
    // A given fast agent takes precedence, and the factory is called only when there is none.
    if (!parts_.agent1 && parts_.makeAgent1)
        parts_.agent1 = parts_.makeAgent1();
    // The pauses in sendScreenshots and sendCompletion use this clock without a check, so it has
    // to be set before a run.
    if (!parts_.services.clock)
        parts_.services.clock = agent::systemClockPointer();
}

SessionAgent::~SessionAgent() = default;

std::string SessionAgent::perform(const std::string& message, const std::string& context) {
    const auto& settings = parts_.settings;
    Logger::debug("Start of perform. Message is " + message + ", agent type is " +
                  std::string(rawValue(settings.agentType)));
    // Set once here and cleared once at the end: nothing in between may let a second agent start,
    // and after a Stop nothing sets it again.
    const bool stopped = parts_.token.isCancelled();
    // A run that was stopped beforehand skips only these two calls. It still records the message
    // and enters its route, where system2Route checks the token again.
    if (!stopped) {
        parts_.tab->setAgentIsRunning(true);
        parts_.tab->logNetworkStatus();
    }
    parts_.manager->beginRun();
    parts_.manager->addTrajectoryStep("user", std::nullopt, {message});
    Logger::debug(std::string("use2LevelPlanner: ") + (settings.use2LevelPlanner ? "true" : "false"));

    std::string result;
    switch (sessionRouteOf(settings)) {
    case SessionRoute::planner:
        result = plannerRoute(message, context);
        break;
    case SessionRoute::system1:
        Logger::debug("memory acivated!");
        result = system1Route(message, context);
        break;
    case SessionRoute::system2:
        Logger::debug("memory acivated!");
        // system1Route starts this reload itself after the fast run; this route bypasses it, so
        // the reload is started here.
        startTask("reload saved actions", parts_.services.reloadSavedActions);
        result = system2Route(message, context, "Bypassed Agent 1.");
        break;
    }
    // The routes must return rather than throw: an exception would skip this line and leave the
    // tab marked as running.
    parts_.tab->setAgentIsRunning(false);
    return result;
}

std::string SessionAgent::plannerRoute(const std::string& message, const std::string& context) {
    if (!parts_.planner) {
        Logger::error("The session has no planner");
        return "unknown error";
    }
    auto& planner = *parts_.planner;
    const PlannerLoopResult result = planner.loop(message, "", context);
    const bool external = parts_.tab->apiRequest();
    // These are sent on this thread with pauses between them, so the completion task below is
    // started only after the last one has gone.
    if (external)
        sendScreenshots(planner.subtaskScreenshots(), "sending screenshot after running planner");
    // Only a plan that did the task asks whether it was done: a failed one has said why it failed.
    if (result && planner.showSurveyAfterCompletion())
        askForFeedback(message, {}, false);
    if (external)
        sendCompletion(nlohmann::ordered_json{{"step", planner.runnerStep()},
                                              {"num_planning_iterations", planner.numPlanningIterations()}});
    if (!result) {
        Logger::warn("Agent failed with error: " + result.error());
        return result.error();
    }
    Logger::info("Agent succeeded.");
    // Three layers are unwrapped in turn: the expected tells success from failure, the optional
    // whether the script returned anything, and value whether that could be converted. Only a
    // failure yields an error text; the other two gaps yield an empty result.
    if (!*result) {
        Logger::info("S1 has no final return value.");
        return "";
    }
    if (!(*result)->value) {
        Logger::warn("The script's output cannot be converted to a plain value.");
        return "";
    }
    const std::string printed = printedPlanValue(*(*result)->value);
    Logger::info("S1 final return value: " + printed);
    return printed;
}

std::string SessionAgent::system1Route(const std::string& message, const std::string& context) {
    // Precondition: parts_ holds a fast agent, either given or built in the constructor.
    auto& agent1 = *parts_.agent1;
    const System1Result outcome = agent1.run(message, context);
    if (parts_.memory)
        Logger::debug("Memory count: " + std::to_string(parts_.memory->pageCount()));
    Logger::debug("System 1 outcome: (" + outcome.status.value_or("nil") + ", " +
                  (outcome.handOver ? "true" : "false") + ")");
    const auto failure = system2FailureText(parts_.settings, outcome);
    // Started before the branch, so the reload happens whether the fast run stands or is handed
    // over.
    startTask("reload saved actions", parts_.services.reloadSavedActions);
    if (failure)
        return system2Route(message, context, *failure);

    // The monologue is read after the fast run has ended, so it includes what that run wrote. The
    // call blocks, which puts the feedback question after the answer. An unset service counts as
    // notNeeded and so does not suppress that question.
    const auto answer =
        parts_.services.answerQueryWithContext
            ? parts_.services.answerQueryWithContext(message, parts_.manager->lastActiveMonologueText())
            : ClosingAnswer::notNeeded;
    // A run whose answer failed ends with the cause, never with the question whether it was done.
    if (answer != ClosingAnswer::failed && agent1.showSurveyAfterCompletion())
        askForFeedback(message, agent1.successfulTrajectory(), true);
    if (parts_.tab->apiRequest()) {
        parts_.tab->reportMetric("system1:success");
        sendCompletion(nlohmann::ordered_json::object());
    }
    return outcome.status.value_or("");
}

std::string SessionAgent::system2Route(const std::string& message, const std::string& context,
                                       const std::string& failure) {
    const bool external = parts_.tab->apiRequest();
    if (parts_.settings.enableAgent1 && external) {
        const auto steps = parts_.agent1 ? parts_.agent1->successfulTrajectory().size() : 0;
        parts_.tab->reportMetric("system1:failure");
        parts_.tab->reportMetric("system1 steps:" + std::to_string(steps));
    }
    Logger::debug("system1 failure: " + failure);
    // Starting from unknown means that a run whose slower agent is held back below ends with
    // notFullySuccessful.
    agent::OutcomePtr outcome = agent::OutcomeV2::make(agent::OutcomeType::unknown);
    // A Stop during the fast agent ends the run here as well: the slower agent never starts after it.
    if (!failureStopsSystem2(failure) && !parts_.token.isCancelled()) {
        auto trajectory = parts_.agent1 ? parts_.agent1->successfulTrajectory() : std::vector<Transition>{};
        // The agent takes one query string, so the context follows on a new line. With an empty
        // context, "Open mail" becomes "Open mail\n".
        outcome = runAgent2(message + "\n" + context, trajectory);
    }
    if (external) {
        Logger::debug("Sending completion to API.");
        int step = 0;
        // Without a slower agent or a progress source, the step stays 0 and no screenshots go out,
        // but the completion is still sent so that the external process learns that the run has
        // ended.
        if (parts_.agent2 && parts_.system2Progress) {
            auto progress = parts_.system2Progress();
            step = progress.step;
            sendScreenshots(progress.screenshots, "sending screenshot after running s1_worker agent");
        }
        sendCompletion(nlohmann::ordered_json{{"step", step}, {"num_planning_iterations", 1}});
    }
    // A null outcome is treated like any result other than success.
    return std::string(outcome && outcome->result() == agent::OutcomeType::success ? system2Succeeded
                                                                                   : notFullySuccessful);
}

// Used by system2Route within perform and by callSystem2 from the feedback item. It does not touch
// the tab's running state, so both callers have to set and clear it around the run.
agent::OutcomePtr SessionAgent::runAgent2(const std::string& query,
                                          const std::vector<Transition>& trajectory) {
    if (!parts_.agent2)
        return noSystem2AgentOutcome();
    return parts_.agent2->run(query, trajectory, sessionRunArguments());
}

void SessionAgent::sendScreenshots(const std::vector<platform::Image>& images, std::string_view line) {
    for (std::size_t i = 0; i < images.size(); ++i) {
        Logger::debug(std::string(line));
        parts_.tab->sendScreenshot(images[i]);
        // A cancelled pause does not end the sending: the next image still goes.
        if (i + 1 < images.size())
            parts_.services.clock->sleepFor(screenshotPause);
    }
}

void SessionAgent::sendCompletion(nlohmann::ordered_json info) {
    if (!parts_.tab->conversationTabServesRequest())
        return;
    // The pause before the final image runs in the background, so the route can return at once.
    // The task owns the tab, the clock and info, and needs nothing from the session.
    startTask("final image", [tab = parts_.tab, clock = parts_.services.clock, info = std::move(info)] {
        clock->sleepFor(finalImagePause);
        tab->sendFinalImage(info);
    });
}

void SessionAgent::askForFeedback(const std::string& query, std::vector<Transition> trajectory,
                                  bool isSystem1) {
    DebugOutputItem item = DebugOutputItem::fresh();
    item.message = query;
    item.owner = DebugOutputItemOwner::agent;
    SystemSuccessActions actions;
    // Needs a session made by create, since shared_from_this works only on an object owned by a
    // shared_ptr. Each action that captures self keeps the session alive for as long as the item
    // holds it.
    auto self = shared_from_this();
    actions.yesAction = [self](const DebugOutputItem& acted) { self->handleLike(acted); };
    actions.noAction = [self](const DebugOutputItem& acted) { self->handleDislike(acted); };
    // The action keeps its own trajectory and passes a copy on each call, so it can be used again
    // after a refused start. For the planner an empty function is set, which leaves the action
    // callable.
    if (isSystem1)
        actions.callSystem2Action = [self, query, trajectory = std::move(trajectory)](
                                        const DebugOutputItem&) { self->callSystem2(query, trajectory); };
    else
        actions.callSystem2Action = [](const DebugOutputItem&) {};
    item.type = DebugOutputItemType::system1success(std::move(actions));
    item.active = isSystem1;
    parts_.manager->addMonologueMessage(ActionManager::MonologueMessage{.item = std::move(item)});
    startTask("follow-up questions", parts_.services.fetchFollowUps);
}

// A missing service and an unset switch both mean false, so feedback is written unless the switch
// is explicitly on.
bool SessionAgent::skipFirebaseWrite() const {
    return parts_.services.userDefaultBool &&
           parts_.services.userDefaultBool("skipFirebaseWriteForLLM").value_or(false);
}

// The verdict goes to the planner or to the fast agent, depending on use2LevelPlanner. announce
// affects only the debug line.
void SessionAgent::writeFeedback(const std::string& label, bool announce) {
    if (skipFirebaseWrite()) {
        Logger::debug("Skipped writing session to firebase, so cannot give feedback.");
        return;
    }
    // Read before a task starts, so the verdict stays tied to the session that was current at the
    // time of the call.
    const std::string sessionId = parts_.manager->currentSessionId();
    if (parts_.settings.use2LevelPlanner) {
        if (announce)
            Logger::debug("Writing S1 " + label + " feedback.");
        // postRunComplete blocks, so it runs as a task; the captured pointer keeps the planner
        // alive until it returns.
        startTask("planner feedback", [planner = parts_.planner, sessionId, label] {
            planner->postRunComplete(sessionId, label);
        });
        return;
    }
    if (announce)
        Logger::debug("Writing system1 " + label + " feedback.");
    reportToAgent1(sessionId, label);
}

void SessionAgent::reportToAgent1(const std::string& sessionId, const std::string& label) {
    // The report reads the tab's end state and waits for the reply: never on the main thread.
    if (parts_.agent1)
        startTask("system-1 feedback", [agent1 = parts_.agent1, sessionId, label] {
            agent1->reportSystem1Complete(sessionId, label);
        });
}

void SessionAgent::handleLike(const DebugOutputItem& item) {
    // The item belongs to the view that calls: the reply replaces it later, from a task of its own.
    startTask("like reply", [manager = parts_.manager, id = item.id] {
        manager->updateItems(replacement(id, replyItem(likeReply)));
    });
    writeFeedback("human.like", true);
}

void SessionAgent::handleDislike(const DebugOutputItem& item) {
    startTask("dislike reply", [manager = parts_.manager, id = item.id] {
        DebugOutputItem reply = replyItem(dislikeReply);
        // Copied before the reply is moved away. Once the replacement is applied the old item.id
        // is gone from the list, so the later hide has to use the reply's id.
        const std::string replyId = reply.id;
        manager->updateItems(replacement(id, std::move(reply)));
        // The conversation applies its changes in call order: the reply is hidden after it replaced
        // the item.
        manager->hideItem(replyId);
    });
    writeFeedback("human.dislike", false);
}

void SessionAgent::callSystem2(const std::string& query, std::vector<Transition> trajectory) {
    // Recorded before the start is attempted, so the request for the slower agent is reported even
    // when the tab is busy.
    reportToAgent1(parts_.manager->currentSessionId(), "human.system2");
    auto self = shared_from_this();
    const bool started = parts_.tab->startAgentTask(
        [self, query, trajectory = std::move(trajectory)](const platform::CancellationToken&) {
            auto& manager = *self->parts_.manager;
            if (auto id = manager.lastActiveMonologueID()) {
                Logger::warn("id: " + *id);
                // Walks back from the end and hides everything after the last active monologue
                // item, which itself stays visible. With items A, B, C, D and the id of B, D and C
                // are hidden and the loop stops at B.
                manager.updateItems([id = *id](std::vector<DebugOutputItem>& items) {
                    for (auto item = items.rbegin(); item != items.rend() && item->id != id; ++item)
                        item->hidden = true;
                });
            } else {
                Logger::warn("No active Monologue found, do nothing and continue");
            }
            // This run does not pass through perform, so it has to set and clear the running state
            // itself.
            self->parts_.tab->setAgentIsRunning(true);
            self->runAgent2(query, trajectory);
            self->parts_.tab->setAgentIsRunning(false);
        });
    // The tab refuses a second agent while one runs; the lambda is then not executed, and the chat
    // gets this notice instead.
    if (!started)
        parts_.manager->addMonologueMessage(ActionManager::MonologueMessage{
            .text = std::string("Agent is currently running, please try later"),
            .owner = DebugOutputItemOwner::agent,
            .type = DebugOutputItemType::regular()});
}

// An unset function is skipped silently, which lets callers pass optional services such as
// reloadSavedActions without checking them first.
void SessionAgent::startTask(std::string label, std::function<void()> task) {
    if (!task)
        return;
    tasks_.start(std::move(label), [task = std::move(task)](const platform::CancellationToken&) { task(); });
}

// The limit is measured on the system clock rather than on services.clock, so a substitute clock
// in the services does not shorten or stretch this wait. The result is false when tasks are still
// running at the limit.
bool SessionAgent::waitForTasks(std::chrono::milliseconds limit) {
    return tasks_.waitFor({}, platform::systemClock(), limit) == platform::BackgroundTasks::Wait::idle;
}

} // namespace kv::app
