/*
 * Binds the application's services and one run's tab, conversation and controller into the objects
 * that plan in a browser tab. Both makers keep a copy of the parts and return null when the
 * server, tab or controller is missing. makePlanRunner builds the runner, with a subtask host if
 * there is a scheduler; browserPlanRunnerMaker returns it as it is, while browserPlannerMaker
 * wraps it in a Planner with the callbacks from plannerServices. The language server and scheduler
 * are held by bare pointer and the server partly by reference, so all three must outlive what is
 * made here.
 */
#include "app/agents/planner/BrowserPlanner.h"

#include "app/agents/planner/BrowserPlanSubtaskHost.h"
#include "app/agents/planner/PlanSubtaskExecutor.h"
#include "app/agents/planner/Planner.h"
#include "app/agents/runners/TabPageMemory.h"
#include "app/agents/verifier/Critic.h"
#include "app/agents/verifier/CriticEvidence.h"
#include "app/browser/BrowserTab.h"
#include "app/control/controllers/GeneralController.h"
#include "app/control/controllers/PageLoadWait.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationTab.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/services/LanguageServer.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/MainActor.h"

namespace kv::app {

namespace {

using Verify = std::function<ServerResult<VerificationResult>(const VerificationRequest&)>;

Verify verifierOn(const BrowserPlannerParts& parts, std::shared_ptr<BrowserTab> tab,
                  std::shared_ptr<ActionManager> manager) {
    CriticServices services;
    services.callSubtaskPlanner = [server = parts.server](nlohmann::ordered_json body, std::string_view path,
                                                          AgentType type,
                                                          const platform::CancellationToken& cancellation) {
        return server->callSubtaskPlanner(std::move(body), path, type, cancellation);
    };
    services.adminBool = parts.userDefaultBool;
    services.adminInt = parts.userDefaultInt;
    auto critic = std::make_shared<Critic>(ControlMode::background, PlannerModel::claude35Sonnet,
                                           tabEvidence(std::move(tab), std::move(manager)), services);
    // std::function needs a copyable target, so the critic sits in a shared pointer; copies of the
    // verifier then share one Critic.
    return [critic](const VerificationRequest& request) { return critic->verify(request); };
}

PlanChat planChat(const LanguageServer* language) {
    // Without a language server the result is an empty PlanChat, which has to be tested before a
    // call.
    if (!language)
        return {};
    return [language](const std::vector<llm::openai::ChatMessage>& messages,
                      const platform::CancellationToken& token) {
        return language->languageServerChat(llmGoal::orvane1_high_level_ask, messages, 0,
                                            PlannerModel::gemini2flash, token);
    };
}

std::shared_ptr<PlanSubtaskHost> subtaskHost(const BrowserPlannerParts& parts,
                                             const PlannerContext& context) {
    PlanSubtaskExecutorParts executor;
    executor.services = SubtaskServices::of(*parts.server);
    executor.services.adminBool = parts.userDefaultBool;
    executor.services.adminInt = parts.userDefaultInt;
    // Builds a new verifier for the tab and conversation it is given, so a sub-tab is judged on
    // its own evidence and not on that of the run's tab. The parts are copied because the executor
    // is used after this function returns.
    executor.verifierFor = [parts](const std::shared_ptr<BrowserTab>& tab,
                                   const std::shared_ptr<ActionManager>& conversation) {
        return verifierOn(parts, tab, conversation);
    };
    executor.environment = context.tab->environment().agentEnvironment;
    executor.chat = planChat(parts.languageServer);
    executor.clock = context.natives.clock;
    BrowserPlanSubtaskHostParts host;
    host.browser = context.tab->browser();
    host.tab = context.tab;
    host.actionManager = context.manager;
    host.scheduler = parts.scheduler;
    host.conversationOf = parts.conversationOf;
    host.executor = makePlanSubtaskExecutor(std::move(executor));
    host.userIsInternal = parts.isInternalUser;
    return std::make_shared<BrowserPlanSubtaskHost>(std::move(host));
}

std::unique_ptr<PlanRunner> makePlanRunner(const BrowserPlannerParts& parts, const PlannerContext& context,
                                           const std::shared_ptr<System1Tab>& view) {
    const auto& natives = context.natives;
    PlanRunnerParts runner;
    runner.actionManager = context.manager;
    runner.tab = natives.tab;
    runner.natives = makeNativeFunctions(natives);
    // No null check is needed on the controller, as both makers reject a context without one.
    runner.pageContent = [controller = natives.controller] { return controller->getPageContent(); };
    // Keeps the view alive: browserPlanRunnerMaker passes a temporary and holds no other reference
    // to it.
    runner.screenshot = [view] { return view->screenshot(); };
    runner.chat = planChat(parts.languageServer);
    // Held weakly, so this callback does not keep the tab in memory, and going back after it is
    // gone does nothing.
    runner.goBack = [weak = std::weak_ptr<BrowserTab>(context.tab)] {
        if (auto tab = weak.lock())
            tab->goBack();
    };
    runner.memory = tabPageMemory(context.memory, context.tab);
    // The host's scheduler() dereferences this pointer, so a host is made only when there is one;
    // otherwise runner.subtasks stays unset.
    if (parts.scheduler)
        runner.subtasks = subtaskHost(parts, context);
    runner.maxSteps = context.settings.maxSteps;
    runner.token = context.token;
    runner.clock = natives.clock;
    auto made = PlanRunner::create(std::move(runner));
    if (!made) {
        Logger::error("No plan runner for the session: " + made.error());
        return nullptr;
    }
    return std::move(*made);
}

PlannerServices plannerServices(const BrowserPlannerParts& parts, const PlannerContext& context) {
    const KevoltaServer& server = *parts.server;
    const auto system1 = System1Services::of(server);
    PlannerServices services;
    services.callPlanner = system1.callPlanner;
    services.verify = verifierOn(parts, context.tab, context.manager);
    services.writeRunStatus = system1.writeRunStatus;
    // Captures the server object itself, not this function's local name, so the callback stays
    // valid after the return as long as the server lives.
    services.postRunComplete = [&server](const nlohmann::ordered_json& body) {
        return server.updateCloudFunctions(std::nullopt, "run_complete", body);
    };
    services.errorMessage = system1.errorMessage;
    services.userDefaultBool = parts.userDefaultBool;
    services.userDefaultInt = parts.userDefaultInt;
    services.isInternalUser = parts.isInternalUser;
    std::weak_ptr<BrowserTab> weakTab = context.tab;
    services.agentIsRunning = [weakTab] {
        auto tab = weakTab.lock();
        // Capturing tab by reference works because run waits for the main thread to finish the
        // read. A tab that is gone counts as not running.
        return tab && platform::MainActor::run([&tab] { return tab->agentIsRunning().get(); });
    };
    std::weak_ptr<ActionManager> weakManager = context.manager;
    services.apiRequest = [weakManager] {
        auto manager = weakManager.lock();
        auto tab = manager ? manager->browserTab() : nullptr;
        return tab && tab->apiRequest();
    };
    services.reportKnowledge = [weakManager](const nlohmann::json& knowledge) {
        auto manager = weakManager.lock();
        auto tab = manager ? manager->browserTab() : nullptr;
        if (auto sdk = tab ? tab->sdkCommunicator() : nullptr)
            sdk->reportStatus("message", std::nullopt, nlohmann::ordered_json{{"knowledge", knowledge}});
    };
    services.waitForPageLoading = [controller = context.natives.controller, clock = context.natives.clock] {
        // Checked on each call, since the controller may have no controlled tab at that moment;
        // the wait is then skipped.
        if (controller && controller->controlledTab)
            waitForPageLoading(controller->controlledTab.get(), *clock, PageLoadWaitOptions{.maxTime = 5.0});
    };
    services.uploadTrajectory = [weakManager](const std::string& sessionId) {
        if (auto manager = weakManager.lock())
            manager->uploadVerificationAndTrajectory(sessionId);
    };
    services.clock = context.natives.clock;
    return services;
}

} // namespace

PlannerMaker browserPlannerMaker(BrowserPlannerParts parts) {
    return [parts = std::move(parts)](const PlannerContext& context) -> std::shared_ptr<SessionPlanner> {
        // These three are dereferenced without further checks by the code that follows, some of it
        // only when a callback runs, so they are tested before anything is built.
        if (!parts.server || !context.tab || !context.natives.controller)
            return nullptr;
        // One view serves both: the runner takes its screenshots through it and the planner gets
        // it as its tab.
        auto view = browserSystem1Tab(context.tab);
        auto made = makePlanRunner(parts, context, view);
        if (!made)
            return nullptr;
        auto runner = plannerRunner(std::move(made));
        Planner::Parts planner;
        planner.actionManager = context.manager;
        planner.runner = std::move(runner);
        planner.tab = std::move(view);
        planner.allowSubtasks = context.settings.allowSubtasks;
        planner.agentType = AgentType::S1Planner;
        planner.maxSteps = context.settings.maxSteps;
        planner.services = plannerServices(parts, context);
        // The runner got the same token and step limit from makePlanRunner, so one cancellation is
        // visible to both.
        planner.token = context.token;
        return std::make_shared<Planner>(std::move(planner));
    };
}

PlanRunnerMaker browserPlanRunnerMaker(BrowserPlannerParts parts) {
    return [parts = std::move(parts)](const PlannerContext& context) -> std::unique_ptr<PlanRunner> {
        if (!parts.server || !context.tab || !context.natives.controller)
            return nullptr;
        return makePlanRunner(parts, context, browserSystem1Tab(context.tab));
    };
}

} // namespace kv::app
