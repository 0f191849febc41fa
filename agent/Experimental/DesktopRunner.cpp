/*
 * Wires a set of callbacks around an agent and a server context, and installs a runner built from
 * them as one of the agent's loops. The two server objects are made once and shared by later
 * steps, while the primitives and their model are rebuilt whenever the runnerParts callback is
 * given a step's boxes. The callbacks hold the agent by reference and the servers by shared
 * pointer, so the agent must outlive the runner but the servers need no other owner.
 */
#include "agent/Experimental/DesktopRunner.h"

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/SubtreeText.h"
#include "agent/Server/KevoltaServer.h"
#include "agent/Server/LanguageServer.h"
#include "llm/LLM.h"

namespace kv::agent {

RunnerServices desktopRunnerServices(Agent& agent, ServerContext context) {
    std::shared_ptr<AgentEnvironment> environment = agent.environment();
    // Falls back to the empty environment so that the callbacks below can dereference acting
    // without a null check. The hooks further down receive the agent's own pointer instead, which
    // may be null.
    std::shared_ptr<const AgentEnvironment> acting =
        environment ? std::shared_ptr<const AgentEnvironment>(environment) : emptyAgentEnvironment();
    auto languageServer = std::make_shared<LanguageServer>(context);
    auto server = std::make_shared<KevoltaServer>(context);

    RunnerServices services;
    services.env.observations = desktopObservationSources(acting);
    services.env.focusedWindowText = [acting]() -> std::optional<std::string> {
        auto window = Kevolax::getFrontmostAppWindow(*acting);
        if (!window)
            return std::nullopt;
        return subtreeDescription(*window, SubtreeDescriptionFormat::xml);
    };
    services.env.clock = acting->clock;
    // Reads the token when called rather than once at wiring time, so a run gets the agent's token
    // as it stands then.
    services.env.cancellation = [&agent] { return agent.isCancelling.token(); };
    services.env.runnerParts = [&agent, environment, languageServer, signedInUser = context.signedInUser](
                                   const std::map<long long, BoundingBox>& boxes) {
        ForegroundHooks hooks;
        hooks.environment = environment;
        hooks.models = agent.models();
        hooks.signedInUser = signedInUser;
        hooks.runAgent = [&agent](const std::string& task, std::optional<int> maxSteps, AgentType type) {
            return agent.runInstruction(task, maxSteps, type);
        };
        std::shared_ptr<llm::LLM> model = agent.models().makeLLM(
            llm::LanguageModel(llm::LanguageModel::Case::llama3_70b_lepton), llm::LanguageModelMode::remote);
        auto primitives =
            ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::fast,
                                               std::move(model), AgentType::Orvane0, std::move(hooks));
        primitives->setIdToBoundingBox(boxes);
        JSActionRunnerParts parts;
        parts.primitives = primitives->primitives();
        parts.ask = [languageServer](const std::vector<llm::openai::ChatMessage>& messages,
                                     const platform::CancellationToken& token) {
            return languageServer->chat(llmGoal::controller_ask, messages, 0,
                                        LanguageServerModel::gemini_2_0_flash, token);
        };
        parts.cancellation = agent.isCancelling.token();
        parts.markCanceled = [&agent] {
            // The agent may have no outcome when the cancellation is noticed, in which case there
            // is nothing to mark.
            if (auto outcome = agent.outcome())
                outcome->setResult(OutcomeType::canceled);
        };
        return parts;
    };
    services.callSubtaskPlanner = [server](nlohmann::json body, const std::string& path) {
        return server->callSubtaskPlanner(std::move(body), path);
    };
    return services;
}

std::shared_ptr<Runner> installDesktopRunner(Agent& agent, ServerContext context, RunnerOptions options) {
    // Overwrites a step limit passed in by the caller; the agent's configuration decides, as it
    // stands at this call.
    options.maxSteps = agent.configuration().maxNumSteps;
    auto runner =
        std::make_shared<Runner>(std::move(options), desktopRunnerServices(agent, std::move(context)));
    agent.setLoop(AgentType::Orvane0, runner);
    return runner;
}

} // namespace kv::agent
