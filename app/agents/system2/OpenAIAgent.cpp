/*
 * Drives the hosted model through a bounded loop of steps. run repeats step until a reply finishes
 * the task, a stop is seen or the steps run out; step observes the page, gets a reply from
 * computerUse, decodes it against the same observation and runs the program. A stop arrives
 * through the session's token or the run flag, which run reads before each step and once more
 * after the loop. A failed step does not end the run: failures are counted and weighed only at the
 * end.
 */
#include "app/agents/system2/OpenAIAgent.h"

#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"
#include "platform/core/JpegEncoder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kv::app {

namespace {

using agent::OutcomeType;
using nlohmann::json;

constexpr std::string_view actionList = "click(x, y, button=\"left\")\nscroll(x, y, scroll_x, "
                                        "scroll_y)\ntype(text)\nwait(ms=1000)\nkeypress(keys)";

std::string prompt(const std::string& query) {
    return "Avaliable actions: \n" + std::string(actionList) + "\n\n\nQuery: " + query +
           "\nThe browser is running on macOS environment\nOnly produce action from the avaliable actions";
}

// Takes unsigned char because std::tolower is undefined for negative values other than EOF, which
// bytes above 127 become where char is signed.
std::string asciiLowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A plain substring match, so canceled and cancelled both count, wherever they stand in the
// failure text.
bool isStopText(const std::string& failure) {
    const std::string lower = asciiLowered(failure);
    return lower.find("cancel") != std::string::npos || lower.find("disengage") != std::string::npos;
}

// A reply with a message and no action: the model considers the task done.
bool finishesTask(const json& reply) {
    // Only the presence of the keys counts: content of any type will do, and an action key holding
    // null still counts as an action.
    const auto response = reply.find("response");
    return response != reply.end() && response->is_object() && response->contains("content") &&
           !response->contains("action");
}

} // namespace

std::optional<json> computerUseBody(const ComputerUseRequest& request, const platform::Image& image) {
    platform::JpegEncoder encoder;
    auto jpeg = encoder.encodeBase64(image, 0.5);
    if (!jpeg)
        return std::nullopt;
    json body{{"category", "testingView"},
              {"user_id", request.userId},
              {"app_version", request.appVersion.empty() ? std::string("0") : request.appVersion},
              {"model", std::string(OpenAIAgent::modelId)},
              {"model_api_key", request.modelKey},
              {"stream", false},
              {"api_base", ""},
              {"openai_cua", true},
              {"height", image.height()},
              {"width", image.width()}};
    // json::array is spelled out because a braced list of pairs can otherwise be read as an
    // object.
    body["messages"] = json::array(
        {{{"role", "user"},
          {"content", json::array({{{"type", "text"}, {"text", prompt(request.query)}},
                                   {{"type", "image_url"},
                                    {"image_url", {{"url", "data:image/jpeg;base64," + *jpeg}}}}})}}});
    return body;
}

// The base is initialized before parts_, so parts.actionManager is read before parts is moved
// from.
OpenAIAgent::OpenAIAgent(OpenAIAgentParts parts)
    : System2Agent(parts.actionManager, System2AgentOption::openAI), parts_(std::move(parts)) {}

std::vector<Transition> OpenAIAgent::trajectory() const {
    std::lock_guard lock(mutex_);
    return trajectory_;
}

json OpenAIAgent::computerUse(const std::string& query) const {
    const auto& services = parts_.services;
    const auto image = services.screenshot ? services.screenshot() : std::nullopt;
    // Checked before the body is built, so a missing or empty snapshot ends in an error without a
    // request.
    if (!image || image->width() <= 0 || image->height() <= 0)
        return json{{"error", "unable to get image data"}};
    const auto body = computerUseBody(
        ComputerUseRequest{query, services.userId ? services.userId() : std::string(), services.appVersion,
                           services.modelKey ? services.modelKey() : std::string()},
        *image);
    if (!body)
        return json{{"error", "unable to get image data"}};
    if (!services.send)
        return json{{"error", LLMError::functionNotDefined().description()}};
    auto reply = services.send(*body);
    if (!reply)
        return json{{"error", reply.error().description()}};
    return *reply;
}

agent::OutcomePtr OpenAIAgent::disengage() {
    if (auto manager = actionManager()) {
        ActionManager::MonologueMessage message;
        message.text = std::string(disengagedText);
        message.owner = DebugOutputItemOwner::agent;
        manager->addMonologueMessage(std::move(message));
    }
    setIsRunning(false);
    return agent::OutcomeV2::make(OutcomeType::canceled);
}

OpenAIAgent::StepEnd OpenAIAgent::step(const std::string& query, int number) {
    auto& services = parts_.services;
    if (services.waitForPage)
        services.waitForPage();
    ComputerUseObservation observation = services.observe ? services.observe() : ComputerUseObservation{};
    // Stored before the program runs, because its click looks its number up in this mapping. The
    // decoding below uses the same observation, so a number means the same box in both places.
    if (services.storeMapping)
        services.storeMapping(observation.mapping);
    Logger::debug("--------- mapping ---------");
    for (const auto& [id, box] : observation.mapping)
        std::printf("%lld: %s at (%g, %g, %g, %g)\n", static_cast<long long>(id), box.description.c_str(),
                    box.frame.origin.x, box.frame.origin.y, box.frame.size.width, box.frame.size.height);
    Logger::debug("--------- mapping ---------");

    const json reply = computerUse(query);
    Logger::debug("Computer use result: " + reply.dump());
    // reply["error"] is read only from an object known to hold that key, since the const
    // operator[] must not be given a missing one. Returning here also skips the last-step report
    // further down.
    if (!reply.is_object() || reply.contains("error")) {
        Logger::error("error during calling computerUse: " +
                      (reply.is_object() ? reply["error"].dump() : std::string("not an object")));
        return StepEnd::failed;
    }
    const std::string program =
        decodeResponse(reply, webViewBoxes(observation.mapping, observation.placement));
    const auto result = parts_.runner ? parts_.runner->run(program)
                                      : System2Runner::Result(std::unexpected(std::string("no runner")));
    // A reply with only a message finishes the task only if its console.log program also runs
    // without error.
    const bool finished = finishesTask(reply);
    StepEnd end = StepEnd::succeeded;
    if (!result) {
        std::printf("%s\n", result.error().c_str());
        if (services.reportMetric)
            services.reportMetric(
                nlohmann::ordered_json{{"response", "sys2 execution error:" + result.error()}});
        // Clears the flag only; this step still ends as failed, and run turns the cleared flag
        // into Canceled before the next step or after the loop.
        if (isStopText(result.error()))
            setIsRunning(false);
        end = StepEnd::failed;
    } else {
        std::printf("action successful, continue.\n");
        if (finished)
            end = StepEnd::finished;
    }
    // Steps count from 0, so with maxSteps 5 the last number is 4, and 4 is also the count
    // reported.
    if (number == parts_.maxSteps - 1 && services.reportMetric) {
        services.reportMetric(nlohmann::ordered_json{{"response", "system2 outcome:exhaust maxSteps"}});
        services.reportMetric(nlohmann::ordered_json{
            {"response", "system2 planning steps:" + std::to_string(parts_.maxSteps - 1)}});
    }
    return end;
}

agent::OutcomePtr OpenAIAgent::run(const std::string& query, const std::vector<Transition>& trajectory,
                                   const nlohmann::json&) {
    {
        // The lock covers the copy only, so trajectory() does not have to wait while the steps
        // run.
        std::lock_guard lock(mutex_);
        trajectory_ = trajectory;
    }
    setIsRunning(true);
    int failedSteps = 0;
    int executedSteps = 0;
    for (int number = 0; number < parts_.maxSteps; ++number) {
        Logger::debug("start looping, step " + std::to_string(number) + "/" +
                      std::to_string(parts_.maxSteps));
        if (parts_.token.isCancelled() || !isRunning())
            return disengage();
        const StepEnd end = step(query, number);
        ++executedSteps;
        if (end == StepEnd::failed)
            ++failedSteps;
        if (end == StepEnd::finished) {
            setIsRunning(false);
            return agent::OutcomeV2::make(OutcomeType::success);
        }
    }
    // A stop during the last step still counts as a stop.
    const bool stopped = parts_.token.isCancelled() || !isRunning();
    // Cleared only after stopped has been computed; the other way round isRunning() would be false
    // and a run that used up its steps would look stopped.
    setIsRunning(false);
    if (stopped && executedSteps > 0) {
        if (auto manager = actionManager()) {
            ActionManager::MonologueMessage message;
            message.text = std::string(disengagedText);
            message.owner = DebugOutputItemOwner::agent;
            manager->addMonologueMessage(std::move(message));
        }
        return agent::OutcomeV2::make(OutcomeType::canceled);
    }
    // With 2 steps and 1 failure the run is a timeout, with 2 and 2 a failure. Asking for at least
    // one step keeps maxSteps 0, where both counts are 0, a timeout.
    if (executedSteps > 0 && failedSteps == executedSteps)
        return agent::OutcomeV2::make(OutcomeType::failure);
    return agent::OutcomeV2::make(OutcomeType::timeout);
}

} // namespace kv::app
