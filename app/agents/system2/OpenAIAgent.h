#pragma once
// The system-2 agent that drives a hosted computer-use model one action at a time. Each step it
// waits for the page, numbers the page's interactive elements, sends the model the list of allowed
// actions, the task and a JPEG snapshot of the web view, decodes the reply into a short program
// (ComputerUseReply.h) and runs that program in its system-2 runner, whose click resolves the
// numbers of the same step's mapping.
//
// The run ends when a reply carries a message and no action (Success), when the steps are used up
// (timeout), when the user stops the agent (Canceled, with "Disengaged the agent per user request."
// in the chat) or, when every executed step failed, with Failure. The run flag is cleared at the
// end of every run. Clients that sent the task through the external command channel get the
// step's "metric" reports.

#include "app/agents/system2/System2Agent.h"
#include "app/agents/system2/System2Runner.h"
#include "app/agents/system2/WebViewElementMapping.h"
#include "app/services/server/LLMError.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Image.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// What one step sees of the tab.
struct ComputerUseObservation {
    ElementMapping mapping;
    WebViewPlacement placement;
};

// The tab and the service as the agent uses them; the application wires the real tab and back end,
// tests give fakes.
struct ComputerUseServices {
    // Waits at most 5 s for the tab's page to finish loading.
    std::function<void()> waitForPage;
    // Numbers the page's elements (accessibility walk, then the aria-hidden page boxes).
    std::function<ComputerUseObservation()> observe;
    // Hands the step's mapping to the runner's controller, where the program's click reads it.
    std::function<void(const ElementMapping&)> storeMapping;
    // The web view's snapshot at its own size, after the page's settle wait; absent when none can be
    // taken.
    std::function<std::optional<platform::Image>()> screenshot;
    // Posts the body to the language service's "language_service_3" and parses the reply object.
    std::function<ServerResult<nlohmann::json>(const nlohmann::json& body)> send;
    // The signed-in user's id (empty when nobody is signed in).
    std::function<std::string()> userId;
    // The OpenAI-format key from the secret store; empty by default, never logged.
    std::function<std::string()> modelKey;
    std::string appVersion = "0";
    // A "metric" report to the external client; absent when the tab serves no external request.
    std::function<void(const nlohmann::ordered_json& information)> reportMetric;
};

struct OpenAIAgentParts {
    std::shared_ptr<ActionManager> actionManager;
    ComputerUseServices services;
    // The runner of every step's program (made with no step limit).
    std::unique_ptr<System2Runner> runner;
    int maxSteps = 5;
    // The session's token.
    platform::CancellationToken token;
};

// The request body of one step: the prompt, the snapshot as a JPEG (quality 0.5) data URL and its
// size. Absent when the snapshot cannot be encoded.
struct ComputerUseRequest {
    std::string query;
    std::string userId;
    std::string appVersion;
    std::string modelKey;
};
std::optional<nlohmann::json> computerUseBody(const ComputerUseRequest& request,
                                              const platform::Image& image);

class OpenAIAgent final : public System2Agent {
public:
    static constexpr std::string_view modelId = "OpenAI-CUA";
    static constexpr std::string_view disengagedText = "Disengaged the agent per user request.";

    explicit OpenAIAgent(OpenAIAgentParts parts);

    agent::OutcomePtr run(const std::string& query, const std::vector<Transition>& trajectory,
                          const nlohmann::json& arguments) override;

    int maxSteps() const { return parts_.maxSteps; }
    std::vector<Transition> trajectory() const;

    // One request; the reply object, or {"error": ...}.
    nlohmann::json computerUse(const std::string& query) const;

private:
    enum class StepEnd { failed, succeeded, finished };
    StepEnd step(const std::string& query, int number);
    agent::OutcomePtr disengage();

    OpenAIAgentParts parts_;
    mutable std::mutex mutex_;
    std::vector<Transition> trajectory_; // guarded by mutex_
};

} // namespace kv::app
