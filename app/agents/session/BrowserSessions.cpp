/*
 * Turns a task on a tab into a session and runs it to its result text. Tab sessions and subtasks
 * take the same path: the desktop is opened once, makeSession wires the parts together, and
 * perform does the work. Within a session one conversation manager, page memory, clock and
 * cancellation token are shared by the script runner and the agents built around it. Scripts can
 * start subtasks, which come back to this factory through a weak pointer and get a session of
 * their own. When a required part is missing, makeSession returns null and nothing is performed.
 */
#include "app/agents/session/BrowserSessions.h"

#include "app/agents/runners/BrowserScriptTab.h"
#include "app/agents/runners/BrowserSubtabSessions.h"
#include "app/agents/runners/JSAgentRunner.h"
#include "app/agents/runners/ScriptNatives.h"
#include "app/agents/runners/TabPageMemory.h"
#include "app/agents/sensors/Memory.h"
#include "app/agents/session/BrowserSessionTab.h"
#include "app/agents/system1/System1ScriptRunner.h"
#include "app/agents/verifier/Critic.h"
#include "app/agents/verifier/CriticEvidence.h"
#include "app/browser/BrowserTab.h"
#include "app/browser/PageAccess.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/ControllerFactory.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationControllerHooks.h"
#include "app/services/AgentSettings.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/MainActor.h"

namespace kv::app {

namespace {

// The settings are owned by the program and outlive every session; the memory only reads them.
std::shared_ptr<AgentSettings> borrowed(AgentSettings* settings) {
    // The empty deleter lets the settings be passed as a shared_ptr without being destroyed when
    // the last copy goes.
    return std::shared_ptr<AgentSettings>(settings, [](AgentSettings*) {});
}

} // namespace

// Uses new because the constructor is private and out of make_shared's reach. The object has to
// live in a shared_ptr, since subtaskLauncher takes a weak pointer to it.
std::shared_ptr<BrowserSessions> BrowserSessions::create(BrowserSessionsParts parts) {
    return std::shared_ptr<BrowserSessions>(new BrowserSessions(std::move(parts)));
}

// Callers open the desktop first, because that is what gives the tab its agent environment. A
// missing conversation, environment or script runner ends in null with an error logged; a missing
// slower agent or planner does not stop the session.
std::shared_ptr<SessionAgent> BrowserSessions::makeSession(const std::shared_ptr<BrowserTab>& tab,
                                                           const SessionSettings& settings,
                                                           const StateInfo& state,
                                                           const platform::CancellationToken& token) {
    auto manager = parts_.conversationOf ? parts_.conversationOf(*tab) : nullptr;
    if (!manager) {
        Logger::error("The tab has no conversation; no session is made");
        return nullptr;
    }
    const auto& environment = tab->environment().agentEnvironment;
    if (!environment) {
        Logger::error("The program has no agent environment; no session is made");
        return nullptr;
    }
    // The page memory of a fast run remembers; a planner's and a subtask's does not.
    const auto activation = settings.use2LevelPlanner || settings.agentType == AgentType::S0Worker
                                ? MemoryActivation::inactive
                                : MemoryActivation::active;
    // This one object goes to the script runner, the slower agent, the planner and the session, so
    // they all work on the same page memory.
    auto memory = std::make_shared<Memory>(borrowed(parts_.agentSettings), activation);

    auto controllers = makeTabControllers(std::make_shared<BrowserTabControl>(tab), environment,
                                          ControlMode::background, controllerHooks(manager));
    auto clock = parts_.clock ? parts_.clock : agent::systemClockPointer();
    // Has to be filled completely before it is used: the ask closure and the planner context below
    // each take a copy, which later changes would not reach.
    NativeServices natives;
    natives.controller = controllers.general;
    natives.scroll = [js = controllers.js](const agent::Value& value) { return js->scroll(value); };
    natives.tab = std::make_shared<BrowserScriptTab>(tab);
    natives.actionManager = manager;
    natives.modelKey = conversationModelKey(manager);
    natives.clock = clock;
    natives.token = token;
    JSAgentRunnerParts runnerParts;
    runnerParts.actionManager = manager;
    runnerParts.tab = natives.tab;
    runnerParts.natives = makeNativeFunctions(natives);
    runnerParts.pageContent = [general = controllers.general] { return general->getPageContent(); };
    // The page question's answer shows once, in the answer that closes the run.
    runnerParts.ask = [natives](const agent::Value& question) {
        return askNative(question, natives, ChatDisplay::none);
    };
    // The runner gets the memory through an adapter bound to this tab, not the memory object
    // itself.
    runnerParts.memory = tabPageMemory(memory, tab);
    // Null when the program has no scheduler.
    runnerParts.subtasks = subtaskLauncher(tab, settings);
    runnerParts.token = token;
    runnerParts.clock = clock;
    auto made = JSAgentRunner::create(std::move(runnerParts));
    if (!made) {
        Logger::error("No script runner for the session: " + made.error());
        return nullptr;
    }
    std::shared_ptr<JSAgentRunner> runner = std::move(*made);

    // The server pointer must be set, as it is not checked here. The closure below refers to the
    // client itself and not to this local name, so it stays valid for as long as the client lives.
    const KevoltaServer& server = *parts_.server;
    CriticServices criticServices;
    criticServices.callSubtaskPlanner = [&server](nlohmann::ordered_json body, std::string_view path,
                                                  AgentType type,
                                                  const platform::CancellationToken& cancellation) {
        return server.callSubtaskPlanner(std::move(body), path, type, cancellation);
    };
    criticServices.adminBool = parts_.userDefaultBool;
    criticServices.adminInt = parts_.userDefaultInt;
    // The verifier's mode and model are fixed here and do not follow the session's settings.
    auto critic = std::make_shared<Critic>(ControlMode::background, PlannerModel::gemini2flash,
                                           tabEvidence(tab, manager), criticServices);

    SessionAgent::Parts parts;
    parts.settings = settings;
    parts.manager = manager;
    parts.tab =
        browserSessionTab({.tab = tab, .manager = manager, .logNetworkStatus = parts_.logNetworkStatus});
    parts.makeAgent1 = [&, runner, critic, manager, tab, token, clock] {
        System1Agent::Parts agentParts;
        agentParts.stateInfo = state;
        agentParts.actionManager = manager;
        // Agents made by this closure share the one script runner and, below, the one verifier.
        agentParts.jsRunner = system1Runner(runner);
        agentParts.tab = browserSystem1Tab(tab);
        agentParts.allowSubtasks = settings.allowSubtasks;
        agentParts.agentType = settings.agentType;
        agentParts.services = System1Services::of(server);
        agentParts.services.verify = [critic](const VerificationRequest& request) {
            return critic->verify(request);
        };
        // Copied into plain values for the switches closure, so these two keep the state they had
        // when the agent was made.
        const bool internal = settings.isUserInternal;
        const bool external = tab->apiRequest;
        // Evaluated at each call, so a change of the settings during a run is seen by the next
        // call. Without settings, the two switches read from them keep their defaults.
        agentParts.services.switches = [settingsPtr = parts_.agentSettings, internal, external] {
            System1Switches switches;
            switches.internalUser = internal;
            switches.externalChannel = external;
            if (settingsPtr) {
                switches.isSystem2Enabled = settingsPtr->isSystem2Enabled();
                // The test-mode value is read on the main thread: directly when already there,
                // otherwise by a hop that waits for the answer.
                switches.isTestMode =
                    platform::MainActor::isMainThread()
                        ? settingsPtr->isTestMode.get()
                        : platform::MainActor::run([&] { return settingsPtr->isTestMode.get(); });
            }
            return switches;
        };
        agentParts.services.clock = clock;
        agentParts.token = token;
        return sessionSystem1(std::make_shared<System1Agent>(std::move(agentParts)));
    };
    // Three outcomes: no construction for these settings means no slower agent and no message; a
    // registered maker supplies the agent and its progress reader; a missing maker is logged and
    // the session goes on.
    if (auto construction =
            system2ConstructionOf(settings.system2Option, settings.controlMode, settings.maxSteps)) {
        auto maker = parts_.system2Makers.find(construction->kind);
        // A kind registered with an empty function counts as having no maker, since calling it
        // would throw.
        if (maker != parts_.system2Makers.end() && maker->second) {
            MadeSystem2 agent2 = maker->second(System2Context{*construction, tab, manager, memory, token});
            parts.agent2 = std::move(agent2.agent);
            parts.system2Progress = std::move(agent2.progress);
        } else {
            Logger::warn("No maker of the slower agent \"" + std::string(rawValue(settings.system2Option)) +
                         "\"; the session runs without one");
        }
    }
    if (parts_.makePlanner)
        parts.planner = parts_.makePlanner(PlannerContext{settings, tab, manager, natives, memory, token});
    parts.memory = memory;
    // Copies the callback and holds the conversation strongly, so the closure does not depend on
    // this factory. Without a callback it reports that no closing answer is needed.
    parts.services.answerQueryWithContext = [answer = parts_.answerQueryWithContext,
                                             manager](const std::string& query, const std::string& context) {
        return answer ? answer(query, context, *manager) : ClosingAnswer::notNeeded;
    };
    parts.services.reloadSavedActions = parts_.reloadSavedActions;
    // Holds the conversation weakly, so this closure alone does not keep it alive; once it is
    // gone, no follow-ups are fetched.
    parts.services.fetchFollowUps = [weak = std::weak_ptr<ActionManager>(manager)] {
        if (auto alive = weak.lock())
            alive->fetchRecommendations("Follow up questions:", true);
    };
    parts.services.userDefaultBool = parts_.userDefaultBool;
    parts.services.clock = clock;
    parts.token = token;
    return SessionAgent::create(std::move(parts));
}

// Gives null without a scheduler, which leaves the session's scripts without subtasks.
std::shared_ptr<SubtaskLauncher> BrowserSessions::subtaskLauncher(const std::shared_ptr<BrowserTab>& tab,
                                                                  const SessionSettings& settings) {
    if (!parts_.scheduler)
        return nullptr;
    // A subtask's session runs on this factory; the factory holds its sessions only while they run.
    std::weak_ptr<BrowserSessions> factory = weak_from_this();
    // If the factory is gone when a subtask starts, the result is nullopt, the same as when no
    // session could be made.
    auto perform = [factory](const std::shared_ptr<BrowserTab>& subtab, const std::string& request,
                             const platform::CancellationToken& token) -> std::optional<std::string> {
        auto sessions = factory.lock();
        return sessions ? sessions->performSubtask(subtab, request, token) : std::nullopt;
    };
    SubtabSubtaskLauncherParts launcher;
    launcher.scheduler = parts_.scheduler;
    launcher.sessions = browserSubtabSessions(tab->browser(), tab, std::move(perform));
    // An S0Worker session is itself a subtask in a sub-tab, so what it launches is nested; other
    // sessions launch at the top level.
    launcher.nesting =
        settings.agentType == AgentType::S0Worker ? SubtaskNesting::subtab : SubtaskNesting::topLevel;
    return std::make_shared<SubtabSubtaskLauncher>(std::move(launcher));
}

// Callers that arrive while the first is still opening wait for it. The outcome is kept for good,
// a failure included: after one false, later calls return false without another attempt.
bool BrowserSessions::openDesktop() {
    std::call_once(desktopOpened_, [&] { desktopOpen_ = parts_.openDesktop && parts_.openDesktop(); });
    return desktopOpen_;
}

// Uses the same once flag as openDesktop, so whichever runs first does the opening. If openDesktop
// was called earlier, openedNow stays false here and the state is left as it came.
void BrowserSessions::ensureDesktop(BrowserTab& tab, StateInfo& state) {
    bool openedNow = false;
    std::call_once(desktopOpened_,
                   [&] { openedNow = desktopOpen_ = parts_.openDesktop && parts_.openDesktop(); });
    // An absent tree and an empty one are treated alike, and a tree that already has text is kept.
    // For example, the first task with an empty tree gets a new reading, while a second task skips
    // this because the desktop was already open.
    if (openedNow && state.a11ytree.value_or("").empty())
        state.a11ytree = tab.pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on).value_or("");
}

void BrowserSessions::performSession(BrowserTab& tab, const SessionRequest& request,
                                     const platform::CancellationToken& token) {
    // A copy, because the request is const and ensureDesktop may fill in the tree text.
    StateInfo state = request.state;
    ensureDesktop(tab, state);
    // shared_from_this requires the tab to be owned by a shared_ptr already.
    auto session = makeSession(tab.shared_from_this(), tabSessionSettings(request), state, token);
    // Without a session sessionEnded is not called; makeSession has logged the reason.
    if (!session)
        return;
    const std::string result = session->perform(request.query, request.context);
    Logger::debug("Session result: " + result);
    if (parts_.sessionEnded)
        parts_.sessionEnded(request.query, result);
}

// The vision-only agent and the replays of saved actions are the program's outer sessions
// (VisionAgentSessions, SavedActionSessions); here they are only logged.
void BrowserSessions::runVisionAgent(BrowserTab&, const VisionRequest& request,
                                     const platform::CancellationToken&) {
    Logger::warn("No vision-only agent in these sessions; task not run: " + request.query);
}

void BrowserSessions::explainBestMatch(BrowserTab&, const SavedAction& action) {
    Logger::info("Best saved action: " + action.title);
}

// Runs on the calling thread until the subtask's session ends. Nullopt means that no session could
// be made, while a session that ran gives its result text.
std::optional<std::string> BrowserSessions::performSubtask(const std::shared_ptr<BrowserTab>& subTab,
                                                           const std::string& request,
                                                           const platform::CancellationToken& token) {
    StateInfo state;
    ensureDesktop(*subTab, state);
    auto session = makeSession(subTab, subtaskSessionSettings(), StateInfo{}, token);
    if (!session)
        return std::nullopt;
    // conversationOf can be called unchecked here, because makeSession would have returned null
    // without it. Coming after that check, the message appears only for a subtask that has a
    // session.
    if (auto manager = parts_.conversationOf(*subTab))
        manager->addMonologueMessage(
            ActionManager::MonologueMessage{.text = "Starting subtask for " + request,
                                            .owner = DebugOutputItemOwner::agent,
                                            .type = DebugOutputItemType::regular()});
    // The context is empty, so the worker session has just the request text to go on.
    return session->perform(request, "");
}

} // namespace kv::app
