/*
 * Builds the slower agents of a browser session, one maker function for each kind. A maker takes
 * the program-wide parts and one session's context, connects the tab, conversation, server and
 * cancellation token to the agent's services, and returns the agent, in the subtask executor's
 * case with a function that reads its progress. The callbacks hold the server and the language
 * service as raw pointers, so both must outlive the agents. Tabs and conversations that a callback
 * needs later are mostly held weakly and checked when it runs.
 */
#include "app/agents/session/System2Makers.h"

#include "agent/Core/AgentEnvironment.h"
#include "app/agents/orvane/BrowserOrvaneServices.h"
#include "app/agents/orvane/Orvane.h"
#include "app/agents/runners/TabPageMemory.h"
#include "app/agents/subtask/SubtaskBrowserTab.h"
#include "app/agents/subtask/SubtaskExecutor.h"
#include "app/agents/system1/System1Agent.h"
#include "app/agents/system2/AnthropicAgent.h"
#include "app/agents/system2/AnthropicTabComputer.h"
#include "app/agents/system2/BrowserComputerUse.h"
#include "app/agents/system2/OpenAIAgent.h"
#include "app/agents/verifier/Critic.h"
#include "app/agents/verifier/CriticEvidence.h"
#include "app/browser/Browser.h"
#include "app/browser/BrowserTab.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/ControllerFactory.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationControllerHooks.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/services/LanguageServer.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "llm/Redaction.h"
#include "platform/core/MainActor.h"

namespace kv::app {

namespace {

// The critic works in background mode whatever the session's mode is; only the model differs
// between callers. Its evidence comes from the session's own tab and conversation.
std::shared_ptr<Critic> criticFor(const System2MakersParts& parts, const System2Context& context,
                                  PlannerModel model) {
    CriticServices services;
    services.callSubtaskPlanner = [server = parts.server](nlohmann::ordered_json body, std::string_view path,
                                                          AgentType type,
                                                          const platform::CancellationToken& cancellation) {
        return server->callSubtaskPlanner(std::move(body), path, type, cancellation);
    };
    services.adminBool = parts.userDefaultBool;
    services.adminInt = parts.userDefaultInt;
    return std::make_shared<Critic>(ControlMode::background, model, tabEvidence(context.tab, context.manager),
                                    services);
}

// The language service's answer to a runner's `ask` (goal controller_ask, gemini-2.0-flash); empty
// without the client.
System2Chat controllerAskChat(const LanguageServer* language) {
    if (!language)
        return {};
    // The client is captured as a raw pointer and used at each question, so it must live as long
    // as the runner that asks.
    return [language](const std::vector<llm::openai::ChatMessage>& messages,
                      const platform::CancellationToken& token) {
        return language->languageServerChat(llmGoal::controller_ask, messages, 0, PlannerModel::gemini2flash,
                                            token);
    };
}

// Works in two stages: the browser parts are filled and turned into services, and those go into
// the agent's own parts. The token is given to both, so that a stop reaches the services as well
// as the agent.
MadeSystem2 makeOrvane(const System2MakersParts& parts, const System2Context& context) {
    BrowserOrvaneParts browser;
    browser.tab = context.tab;
    browser.actionManager = context.manager;
    browser.environment = context.tab->environment().agentEnvironment;
    browser.server = parts.server;
    browser.languageServer = parts.languageServer;
    browser.critic = criticFor(parts, context, PlannerModel::vertexClaude35SonnetV2);
    browser.memory = context.memory;
    browser.writeRunStatus = System1Services::of(*parts.server).writeRunStatus;
    browser.userId = parts.userId;
    browser.userDefaultsBool = parts.userDefaultBool;
    browser.token = context.token;
    OrvaneParts orvane;
    orvane.actionManager = context.manager;
    // `browser` is moved from here, so its fields have to be set above this line.
    orvane.services = browserOrvaneServices(std::move(browser));
    orvane.mode = context.construction.controlMode;
    orvane.token = context.token;
    // The empty second member means that this agent offers no progress to read.
    return MadeSystem2{std::make_shared<Orvane>(std::move(orvane)), {}};
}

MadeSystem2 makeSubtaskExecutor(const System2MakersParts& parts, const System2Context& context) {
    // The control mode is enough to tell the two options apart when the session is in the
    // foreground: backgroundOrvane comes with background, s1worker with the session's mode. An
    // s1worker in a background session therefore takes the first branch as well.
    const auto creator = context.construction.controlMode == ControlMode::background
                             ? SubtaskCreator::sessionBackgroundOrvane
                             : SubtaskCreator::sessionS1Worker;
    // The construction for this kind carries the session's limit, so a session limit of 120
    // arrives here as 120; 200 applies only if none was given.
    auto executorParts = SubtaskExecutorParts::forCreator(
        creator, SubtaskCreatorState{.mode = context.construction.controlMode,
                                     .sessionMaxSteps = context.construction.maxSteps.value_or(200)});
    executorParts.actionManager = context.manager;
    executorParts.token = context.token;
    // Replaces the whole set of services, so it must come before the single ones are set below, or
    // they would be lost.
    executorParts.services = SubtaskServices::of(*parts.server);
    auto critic = criticFor(parts, context, PlannerModel::claude35Sonnet);
    // The callback shares ownership of the critic, which keeps it alive as long as the executor's
    // services.
    executorParts.services.verify = [critic](const VerificationRequest& request) {
        return critic->verify(request);
    };
    executorParts.services.adminBool = parts.userDefaultBool;
    executorParts.services.adminInt = parts.userDefaultInt;
    // Adds the tab's part to the services and so has to run before executorParts is moved into the
    // executor. The values are matched by position: the order must follow the struct's fields.
    attachBrowserTab(executorParts.services,
                     SubtaskBrowserTabParts{context.tab,
                                            context.tab->environment().agentEnvironment,
                                            context.manager,
                                            tabPageMemory(context.memory, context.tab),
                                            controllerAskChat(parts.languageServer),
                                            {},
                                            context.token,
                                            {}});
    auto executor = std::make_shared<SubtaskExecutor>(std::move(executorParts));
    // The progress function holds the executor weakly, so keeping the function doesn't keep the
    // agent alive. Once the executor is gone it returns a default System2Progress.
    std::weak_ptr<SubtaskExecutor> weak = executor;
    return MadeSystem2{
        executor, [weak] {
            auto alive = weak.lock();
            return alive ? System2Progress{alive->step(), alive->screenshots()} : System2Progress{};
        }};
}

// Whether the window's selected tab is still the agent's tab (main thread).
bool isSelectedTab(const std::shared_ptr<BrowserTab>& tab) {
    // A tab without a browser counts as not selected.
    auto owner = tab->browser();
    return owner && owner->selectedBrowserTab.get() == tab;
}

MadeSystem2 makeAnthropic(const System2MakersParts& parts, const System2Context& context) {
    const auto& environment = context.tab->environment().agentEnvironment;
    auto controllers = makeTabControllers(std::make_shared<BrowserTabControl>(context.tab), environment,
                                          context.construction.controlMode, controllerHooks(context.manager));
    AnthropicAgentParts agent;
    agent.actionManager = context.manager;
    // The environment may be null, in which case the services get no desktop. The last argument
    // tells whether the tab is still selected: a closed tab gives false at once, and otherwise the
    // question is put on the main thread, where the selection has to be read. The lambda can
    // borrow `tab` by reference because run() hands back the result before `tab` goes out of
    // scope.
    agent.services = anthropicProgramServices(
        *parts.server, environment ? environment->desktop : nullptr, context.manager,
        [weak = std::weak_ptr<BrowserTab>(context.tab)] {
            auto tab = weak.lock();
            return tab && platform::MainActor::run([&] { return isSelectedTab(tab); });
        });
    agent.chat = anthropicProgramChat(context.manager, parts.server);
    agent.computer = std::make_shared<AnthropicTabComputer>(context.manager, controllers.os);
    agent.token = context.token;
    return MadeSystem2{std::make_shared<AnthropicAgent>(std::move(agent)), {}};
}

// The services of the hosted computer-use model: the language service's request with the user's
// OpenAI key, and the step metrics for a tab that serves an external client.
ComputerUseServices computerUseServices(const System2MakersParts& parts, const System2Context& context) {
    ComputerUseServices services;
    const KevoltaServer* server = parts.server;
    services.send = [server](const nlohmann::json& body) {
        // The server call takes ordered JSON, so the body is converted by writing it out and
        // parsing it again. A plain json object sorts its keys, and that sorted order is the one
        // sent.
        return server->getChatResponseAsJson(server->languageServiceCFEnv(), LanguageServer::path,
                                             nlohmann::ordered_json::parse(body.dump()));
    };
    services.userId = parts.userId;
    // The key is read at each call instead of being stored, so a changed key is used from the next
    // call on. Without a reader or a saved key the result is an empty string.
    services.modelKey = [server] {
        const auto& read = server->context().modelKey;
        std::string key = read ? read("openai").value_or("") : std::string();
        // The key travels in the request body: no log line may show it.
        if (!key.empty())
            llm::registerSecretForRedaction(key);
        return key;
    };
    services.appVersion = server->context().appVersion.value_or("0");
    // Checked once, while the agent is being built; for other tabs reportMetric stays empty.
    if (context.tab->apiRequest)
        services.reportMetric = [weak = std::weak_ptr<ActionManager>(context.manager)](
                                    const nlohmann::ordered_json& information) {
            auto manager = weak.lock();
            auto conversationTab = manager ? manager->browserTab() : nullptr;
            // The metric goes through the conversation's tab, which need not be the tab the agent
            // works on. If the conversation, its tab or the communicator is gone, the metric is
            // dropped.
            if (auto communicator = conversationTab ? conversationTab->sdkCommunicator() : nullptr)
                communicator->reportStatus("metric", std::nullopt, information);
        };
    return services;
}

MadeSystem2 makeOpenAI(const System2MakersParts& parts, const System2Context& context) {
    OpenAIAgentParts agent;
    agent.actionManager = context.manager;
    agent.services = computerUseServices(parts, context);
    BrowserComputerUseRunnerParts runner;
    runner.tab = context.tab;
    runner.environment = context.tab->environment().agentEnvironment;
    runner.actionManager = context.manager;
    runner.memory = tabPageMemory(context.memory, context.tab);
    runner.chat = controllerAskChat(parts.languageServer);
    runner.token = context.token;
    // The runner is built with the services already in `agent`, so those must be set first. It can
    // fail, and then the error is logged and an empty MadeSystem2 is returned: the caller must
    // expect a result without an agent.
    auto made = browserComputerUseRunner(agent.services, std::move(runner));
    if (!made) {
        Logger::error("No runner for the computer-use agent: " + made.error());
        return {};
    }
    agent.runner = std::move(*made);
    // The construction for this kind sets 5 as well, so the fallback matters only for a context
    // made without a limit.
    agent.maxSteps = context.construction.maxSteps.value_or(5);
    agent.token = context.token;
    return MadeSystem2{std::make_shared<OpenAIAgent>(std::move(agent)), {}};
}

} // namespace

// Nothing is built until a maker is called. Each one keeps its own copy of `parts`, so the map can
// outlive the argument, but not the server and language service that the copies point to. A new
// System2Kind needs an entry here, or looking it up finds no maker.
std::map<System2Kind, System2Maker> browserSystem2Makers(System2MakersParts parts) {
    std::map<System2Kind, System2Maker> makers;
    makers[System2Kind::orvane] = [parts](const System2Context& context) {
        return makeOrvane(parts, context);
    };
    makers[System2Kind::subtaskExecutor] = [parts](const System2Context& context) {
        return makeSubtaskExecutor(parts, context);
    };
    makers[System2Kind::anthropic] = [parts](const System2Context& context) {
        return makeAnthropic(parts, context);
    };
    makers[System2Kind::openAI] = [parts](const System2Context& context) {
        return makeOpenAI(parts, context);
    };
    return makers;
}

} // namespace kv::app
