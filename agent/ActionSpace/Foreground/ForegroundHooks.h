#pragma once
// What the foreground primitives reach beyond the process-wide devices and accessibility tree:
// opening applications and addresses, counting the window's elements, making model facades, the
// grounding model's chat, the numbered elements of the graph-search agent and the agent run of
// "Act". Unset hooks use the library's own services (the numbered elements excepted); tests give
// fakes.

#include "agent/ActionSpace/Agent.h"
#include "agent/Control/OpenApp.h"
#include "agent/Server/SignedInUser.h"
#include "agent/element/UIElement.h"
#include "llm/LLMError.h"
#include "llm/LanguageModel.h"
#include "llm/ModelFactory.h"
#include "llm/openai/ChatTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::llm {
class LLM;
}

namespace kv::agent {

struct ForegroundHooks {
    // The desktop the primitives act on (an empty one, without devices, when unset).
    std::shared_ptr<const AgentEnvironment> environment;
    // Makes the model facades (the set's own model when none is given, and makeLanguageModel when
    // unset); its configuration also addresses the grounding chat's back end when groundingChat is
    // unset. Without a configuration no hosted model or back end is reachable.
    kv::llm::ModelFactory models{kv::llm::Configuration()};
    std::function<OpenAppOutcome(const std::string& app)> openAppByName;
    std::function<OpenAppOutcome(const std::string& url)> openURLInBrowser;
    // The visible elements of the focused window (unlimited depth).
    std::function<int64_t()> countVisibleElements;
    // The elements of the focused window from one bulk read (absent without a window): two equal
    // counts end the load wait of an opened application.
    std::function<std::optional<size_t>()> countWindowElementsInBulk;
    // A facade for a model in the model's own mode (models when unset).
    std::function<std::shared_ptr<kv::llm::LLM>(const kv::llm::LanguageModel&)> makeLanguageModel;
    // The grounding model's chat (goal "testing", model "parasail-ui-tars-1p5-7b"); a back-end
    // client over models' configuration when unset.
    std::function<kv::llm::LLMResult<std::string>(const std::vector<kv::llm::openai::ChatMessage>&)>
        groundingChat;
    // The signed-in user the grounding chat's back end hears of (nobody when unset).
    SignedInUserProvider signedInUser;
    // The elements the graph-search agent numbered (box ids of the Orvane agent). No default: until
    // a grounding table is installed, moving by id fails and says so.
    std::function<std::vector<UIElement>()> groundingElements;
    // The agent run behind "Act".
    std::function<std::shared_ptr<OutcomeV2>(const std::string& task, std::optional<int> maxSteps,
                                             AgentType type)>
        runAgent;
    // Diagnostic console lines (standard output when unset).
    std::function<void(std::string_view)> console;
    // Bounds of the load waits (seconds).
    double stateReadyFallbackSeconds = 5.0;
    double settleLimitSeconds = 10.0;
};

} // namespace kv::agent
