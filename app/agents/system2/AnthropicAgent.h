#pragma once
// The system-2 agent that drives a computer-use model through the provider's tool format. Each of at
// most 14 steps it checks that the user still looks at its tab and that the browser is the front
// application, reads the tab's tree and address, sends the conversation (thinned to its newest
// screenshot), shows the model's texts, carries out its tool calls on the real screen
// (AnthropicTools.h) and answers them in the next user message. An action that counts is recorded as
// a trajectory step.
//
// Endings and results: a reply without a tool call is the natural stop (Success); an error, a safety
// refusal, a tab or application switch and a failed request end in Failure; the step limit in
// timeout; a Stop (the session's token, the cancel flag, or a request that failed after the user's
// "Cancel") in Canceled. The token is checked before every request and every tool action, and a
// pending request is aborted, so after a Stop the pointer does not move and nothing is typed again.
// Reported endings send the run-complete record, then the "system2_event" report, then post "Done!"
// to the chat, on a background task after the run has returned.

#include "app/agents/system2/AnthropicRequest.h"
#include "app/agents/system2/AnthropicTools.h"
#include "app/agents/system2/System2Agent.h"
#include "app/conversation/PartialState.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/Cancellation.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// The tab, the desktop and the back end as the agent uses them; the program wires the real ones,
// tests give fakes.
struct AnthropicAgentServices {
    // Whether the window's selected tab is still the agent's tab.
    std::function<bool()> tabIsSelected;
    // Whether the browser is the front application; an unknown front application counts as ours.
    std::function<bool()> browserIsFront;
    // The tab's address and title, for the recorded state.
    std::function<std::pair<std::optional<std::string>, std::string>()> tabPage;
    // One computer-use request (sendRequest).
    std::function<std::expected<nlohmann::json, AnthropicRequestError>(
        const nlohmann::json& conversation, const std::string& sessionId, const platform::CancellationToken&)>
        send;
    // A post to the cloud functions ("run_complete", "system2_event"); the result is ignored.
    std::function<void(std::string_view path, const nlohmann::ordered_json& body)> postReport;
    std::function<std::string()> userId; // empty when nobody is signed in
};

// The agent's chat.
struct AnthropicAgentChat {
    std::function<void(const std::string& text)> postMessage;
    std::function<void(const std::string& text)> addMonologueMessage;
    // Whether the last chat item is the user's and its message contains "Cancel".
    std::function<bool()> lastItemIsUsersCancel;
    // The result item with like and dislike (a plain agent message when there is no back-end
    // client to send the feedback to).
    std::function<void(const std::string& message, const std::string& conversationText,
                       const std::string& sessionId)>
        postDoneItem;
    std::function<std::string()> sessionId;
};

struct AnthropicAgentParts {
    std::shared_ptr<ActionManager> actionManager;
    AnthropicAgentServices services;
    AnthropicAgentChat chat;
    std::shared_ptr<AnthropicComputer> computer;
    platform::CancellationToken token; // the session's
    // Where the reports run after the run has returned; none: a set of the agent's own.
    platform::BackgroundTasks* reports = nullptr;
};

class AnthropicAgent final : public System2Agent {
public:
    using ToolResult = AnthropicToolResult;
    static constexpr int maxSteps = 14;
    static constexpr std::string_view safetySentence =
        "This action is restricted for safety reasons at this time.";

    explicit AnthropicAgent(AnthropicAgentParts parts);
    ~AnthropicAgent() override;

    agent::OutcomePtr run(const std::string& query, const std::vector<Transition>& trajectory,
                          const nlohmann::json& arguments) override;

    // When set, the run stops at the next reply that passes the earlier checks.
    void requestCancel() { userRequestedCancel_.store(true); }

    void postMessage(const std::string& text);
    ToolResult useTool(const nlohmann::json& input);

    // What the run left, for tests and the session.
    std::vector<Transition> trajectory() const;
    nlohmann::json messages() const;
    AnthropicToolState toolState() const;

private:
    enum class StepEnd { next, stop };
    struct Ending {
        agent::OutcomeType result;
        std::optional<std::string> reportedOutcome; // none: nothing is reported
    };
    std::optional<Ending> step(int number);
    std::optional<Ending> handleReply(const nlohmann::json& reply, bool& endStep);
    Ending requestFailure(const AnthropicRequestError& error);
    Ending stopped();
    agent::OutcomePtr finish(const Ending& ending);
    PartialState freshPartialState() const;
    void sendRunReport(const std::string& outcome);

    AnthropicAgentParts parts_;
    std::unique_ptr<platform::BackgroundTasks> ownReports_;
    std::atomic<bool> userRequestedCancel_{false};

    mutable std::mutex mutex_; // guards what tests and the session read while a run goes on
    std::string query_;
    std::string actualQuery_;
    nlohmann::json messages_ = nlohmann::json::array();
    std::vector<Transition> trajectory_;
    AnthropicToolState tools_;
    PartialState partialState_;
    std::string outcome_;
    std::int64_t lastActionCounter_ = 0;
};

} // namespace kv::app
