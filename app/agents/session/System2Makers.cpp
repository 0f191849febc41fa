#include "app/agents/session/System2Makers.h"

#include "app/agents/orvane/BrowserOrvaneServices.h"
#include "app/agents/orvane/Orvane.h"
#include "app/agents/runners/TabPageMemory.h"
#include "app/agents/subtask/SubtaskBrowserTab.h"
#include "app/agents/subtask/SubtaskExecutor.h"
#include "app/agents/system1/System1Agent.h"
#include "app/agents/verifier/Critic.h"
#include "app/agents/verifier/CriticEvidence.h"
#include "app/browser/BrowserTab.h"
#include "app/services/server/KevoltaServer.h"

namespace kv::app {

namespace {

std::shared_ptr<Critic> criticFor(const System2MakersParts& parts, const System2Context& context,
                                  PlannerModel model) {
    CriticServices services;
    services.callSubtaskPlanner = [server = parts.server](nlohmann::ordered_json body, std::string_view path,
                                                          AgentType type) {
        return server->callSubtaskPlanner(std::move(body), path, type);
    };
    services.adminBool = parts.userDefaultBool;
    services.adminInt = parts.userDefaultInt;
    return std::make_shared<Critic>(ControlMode::background, model, tabEvidence(context.tab, context.manager),
                                    services);
}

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
    orvane.services = browserOrvaneServices(std::move(browser));
    orvane.mode = context.construction.controlMode;
    orvane.token = context.token;
    return MadeSystem2{std::make_shared<Orvane>(std::move(orvane)), {}};
}

MadeSystem2 makeSubtaskExecutor(const System2MakersParts& parts, const System2Context& context) {
    const auto creator = context.construction.controlMode == ControlMode::background
                             ? SubtaskCreator::sessionBackgroundOrvane
                             : SubtaskCreator::sessionS1Worker;
    auto executorParts = SubtaskExecutorParts::forCreator(
        creator, SubtaskCreatorState{.mode = context.construction.controlMode,
                                     .sessionMaxSteps = context.construction.maxSteps.value_or(200)});
    executorParts.actionManager = context.manager;
    executorParts.token = context.token;
    executorParts.services = SubtaskServices::of(*parts.server);
    auto critic = criticFor(parts, context, PlannerModel::claude35Sonnet);
    executorParts.services.verify = [critic](const VerificationRequest& request) {
        return critic->verify(request);
    };
    executorParts.services.adminBool = parts.userDefaultBool;
    executorParts.services.adminInt = parts.userDefaultInt;
    attachBrowserTab(executorParts.services,
                     SubtaskBrowserTabParts{context.tab,
                                            context.tab->environment().agentEnvironment,
                                            context.manager,
                                            tabPageMemory(context.memory, context.tab),
                                            {},
                                            {},
                                            context.token,
                                            {}});
    auto executor = std::make_shared<SubtaskExecutor>(std::move(executorParts));
    std::weak_ptr<SubtaskExecutor> weak = executor;
    return MadeSystem2{
        executor, [weak] {
            auto alive = weak.lock();
            return alive ? System2Progress{alive->step(), alive->screenshots()} : System2Progress{};
        }};
}

} // namespace

std::map<System2Kind, System2Maker> browserSystem2Makers(System2MakersParts parts) {
    std::map<System2Kind, System2Maker> makers;
    makers[System2Kind::orvane] = [parts](const System2Context& context) {
        return makeOrvane(parts, context);
    };
    makers[System2Kind::subtaskExecutor] = [parts](const System2Context& context) {
        return makeSubtaskExecutor(parts, context);
    };
    return makers;
}

} // namespace kv::app
