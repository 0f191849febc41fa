#pragma once
// The agent library's client of the back end: one chat request to "/v1/chat/completions" of the test
// environment (the grounding model's call), and the subtask-planner request to a path the caller names.
// Addresses and tokens come from the configuration of its context (ServerEnvironment.h); a missing one fails
// the request with a line that names the entry to set.
//
// Requests run on the calling thread (never the GTK main thread: they block). An instance has no
// other state than its settings, so concurrent calls are safe.

#include "agent/Server/ServerContext.h"
#include "agent/Server/ServerEnvironment.h"
#include "llm/LLMError.h"
#include "llm/openai/ChatTypes.h"
#include "platform/core/Clock.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace kv::agent {

class KevoltaServer {
public:
    explicit KevoltaServer(
        ServerContext context, TestEnvironment testEnv = TestEnvironment::staging,
        CloudFunctionsEnvironment languageServiceCFEnv = CloudFunctionsEnvironment::languageService,
        const platform::Clock& clock = platform::systemClock());

    // The maker's application server (setting "agent.server.applicationServerURL"; empty when unset).
    // Kept for callers; neither request reads it.
    std::string chosenServerURL() const;
    void setChosenServerURL(std::string url);

    TestEnvironment testEnv() const { return testEnv_; }
    CloudFunctionsEnvironment languageServiceCFEnv() const { return languageServiceCFEnv_; }
    // Repetitions after a lost connection, counted per request.
    static constexpr int maxNumRetryLostNetwork = 3;

    // The first choice's reply text. Failures: tokenLimit (429), noResponse (no usable content),
    // networkError (no HTTP reply, or lost connections beyond the repetitions), apiKeyError (no token
    // configured), modelNotReady (no address configured), failure (any other status or transfer error).
    llm::LLMResult<std::string> chatCompletion(llmGoal goal,
                                               const std::vector<llm::openai::ChatMessage>& messages,
                                               const std::string& agentType, const std::string& model);

    // Posts body (a JSON object) to <test environment base>/<path> and extracts the reply text for the
    // body's "model" (ModelResponses). Adds "local_date_time" and "user_system_prompt" when missing; a
    // non-empty "apiKey" member is also sent as the header "x-api-key". Never repeats.
    llm::LLMResult<std::string> callSubtaskPlanner(nlohmann::json body, const std::string& path);

private:
    llm::LLMResult<std::string> decodeChatReply(const std::string& body) const;

    const ServerContext context_;
    const TestEnvironment testEnv_;
    const CloudFunctionsEnvironment languageServiceCFEnv_;
    const platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::string chosenServerURL_;
};

// The chat messages as the back end's chat endpoint takes them: role and content only; user parts as
// {"type":"text","text"} and {"type":"image","image_url": url text}; an assistant without text "".
nlohmann::ordered_json backendMessagesJson(const std::vector<llm::openai::ChatMessage>& messages);

// "2024-03-05T14:07:09+01:00" ("Z" for a zero offset) from a broken-down local time and its offset.
std::string internetDateTime(const std::tm& local, long utcOffsetSeconds);
// The same text for time in the current time zone.
std::string localInternetDateTime(std::chrono::system_clock::time_point time);

} // namespace kv::agent
