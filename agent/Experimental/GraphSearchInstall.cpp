/*
 * Connects the graph-search loop to an agent's environment, models and configuration.
 * installGraphSearchAgent keeps one maker lambda, registers it as the factory and runs it once
 * itself, so the first loop and later ones are built the same way. The maker calls
 * graphSearchServices, whose clipboard, window and screenshot callbacks do their reading later,
 * when the loop calls them. The loop and its controller share one grounding object, so an element
 * id means the same row in both. The maker and the controller's hook hold the agent by reference,
 * so it must outlive them.
 */
#include "agent/Experimental/GraphSearchInstall.h"

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Perception/Screenshot.h"
#include "agent/Utilities/FileProcessor.h"
#include "llm/LLM.h"
#include "platform/core/Base64.h"

#include <mutex>

namespace kv::agent {

namespace {

// One embedding facade for every lookup of the loop; a facade serves one caller at a time.
EmbedFunction embeddingFunction(std::shared_ptr<llm::LLM> engine) {
    // Held through a pointer because std::function needs a copyable closure and a mutex cannot be
    // copied; all copies of the function then share the one lock.
    auto mutex = std::make_shared<std::mutex>();
    return [engine, mutex](const std::string& text) -> std::expected<std::vector<float>, std::string> {
        std::lock_guard lock(*mutex);
        auto vector = engine->embedding(text, false, true);
        if (!vector)
            return std::unexpected(llm::description(vector.error()));
        return std::move(*vector);
    };
}

std::optional<std::string> screenshotPng(const AgentEnvironment& environment) {
    std::optional<platform::Image> image = Screenshot::screenshotCurrentWindow(environment);
    // An image without pixels counts as a failed capture, both here and after the fallback.
    if (!image || image->isEmpty())
        image = screenshotFull(environment, false);
    if (!image || image->isEmpty())
        return std::nullopt;
    // Fast compression: the same pixels, a fraction of the time on a large screen.
    auto png = image->encodePng(platform::PngCompression::fast);
    if (!png)
        return std::nullopt;
    return platform::base64Encode(*png);
}

std::shared_ptr<KevoLang::PrimitiveLookup> groundedController(Agent& agent,
                                                              std::shared_ptr<GroundingAgent> grounding) {
    ForegroundHooks hooks;
    hooks.environment = agent.environment();
    hooks.models = agent.models();
    // Lets a primitive start a nested run on the same agent.
    hooks.runAgent = [&agent](const std::string& task, std::optional<int> maxSteps, AgentType type) {
        return agent.runInstruction(task, maxSteps, type);
    };
    // Asks for the elements at each call, so ids resolve against the latest table and not the one
    // that stood when the controller was made.
    hooks.groundingElements = [grounding] { return grounding->elements(); };
    hooks.signedInUser = agent.signedInUser();
    return Agent::lookupFor(ForegroundPrimitiveActions::create(
        ForegroundPrimitiveActions::PerceptionMode::fast, agent.llm(), AgentType::Orvane, std::move(hooks)));
}

} // namespace

GraphSearchServices graphSearchServices(Agent& agent, std::shared_ptr<GroundingAgent> grounding,
                                        const AgentConfiguration& configuration,
                                        const GraphSearchModelChoice& choice) {
    std::shared_ptr<AgentEnvironment> environment = agent.environment();
    // The callbacks below dereference this pointer without a check, so a missing environment is
    // replaced by the empty one here.
    std::shared_ptr<const AgentEnvironment> acting =
        environment ? std::shared_ptr<const AgentEnvironment>(environment) : emptyAgentEnvironment();
    const llm::ModelFactory models = agent.models();

    GraphSearchModels configured;
    // Makes a fresh engine for each conversation, while the embedding engine below is made once
    // and shared behind its lock.
    configured.conversation = [models, model = configuration.languageModel](const std::string& prompt) {
        return LMMAgent(std::shared_ptr<llm::LLM>(models.makeLLM(model)), prompt);
    };
    configured.embed =
        embeddingFunction(std::shared_ptr<llm::LLM>(models.makeLLM(configuration.embeddingModel)));
    // The configured models are moved from in either case; only the chosen ones may be used after
    // this line.
    GraphSearchModels chosen = choice ? choice(std::move(configured)) : std::move(configured);

    GraphSearchServices services;
    services.conversation = std::move(chosen.conversation);
    services.embed = std::move(chosen.embed);
    services.clipboardText = [acting]() -> std::string {
        if (!acting->clipboard)
            return "";
        return acting->clipboard->text().value_or("");
    };
    services.applicationNames = [acting] { return regularApplicationNames(*acting); };
    services.cacheDirectory = FileProcessor::shared().cacheDirectory();
    services.clock = acting->clock;
    services.focusedWindow = [acting] { return Kevolax::getFrontmostAppWindow(*acting); };
    services.screenshotPng = [acting] { return screenshotPng(*acting); };
    services.controller = groundedController(agent, std::move(grounding));
    return services;
}

std::shared_ptr<GraphSearchAgent> installGraphSearchAgent(Agent& agent,
                                                          std::shared_ptr<GroundingAgent> grounding,
                                                          GraphSearchModelChoice choice) {
    // Takes the configuration as a parameter, so a later call builds from the one it is given. The
    // model choice is copied in and runs again for each loop made.
    const auto make = [&agent, grounding, choice](const AgentConfiguration& configuration) {
        GraphSearchOptions options;
        options.maxNumSteps = configuration.maxNumSteps;
        options.directory = configuration.directory;
        return std::make_shared<GraphSearchAgent>(
            agent, graphSearchServices(agent, grounding, configuration, choice), grounding,
            std::move(options));
    };
    agent.setGraphSearchFactory(make);
    auto loop = make(agent.configuration());
    agent.setLoop(AgentType::Orvane, loop);
    return loop;
}

} // namespace kv::agent
