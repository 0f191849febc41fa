#pragma once
// The back-end environments of the agent library's clients and the purposes of its model calls.
//
// Addresses and tokens are read from the configuration the caller passes (llm/Configuration.h); nothing is
// built in except the local development server's loopback default. An origin is "scheme://host[:port]" (http
// or https, no path):
//   setting "agent.server.localOrigin"           local development server (default http://127.0.0.1:8081)
//   setting "agent.server.hipaaOrigin"           staging ("/hipaa-staging") and production
//   ("/hipaa-production") setting "agent.server.cloudrunOrigin"        cloudrun (no path) setting
//   "agent.cloudFunctions.origin"        the cloud-function environments (paths below) setting
//   "agent.cloudFunctions.annotationOrigin"  annotationService ("/default") setting "agent.server.caFile"
//   optional extra trust anchor for a private server secret  "agent.server.stagingToken"          bearer
//   token of local and staging secret  "agent.server.productionToken"       bearer token of production secret
//   "agent.server.cloudrunToken"         bearer token of cloudrun

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::llm {
class Configuration;
}

namespace kv::agent {

enum class TestEnvironment { local, staging, production, cloudrun };

enum class CloudFunctionsEnvironment {
    local,
    staging,
    production,
    languageService,
    chatCompletionStaging,
    languageServiceStaging,
    annotationService
};

// The purpose of a model call, sent as "goal"; the wire text equals the case name.
enum class llmGoal {
    controller_set_slider,
    controller_ask,
    controller_htmlGrounding,
    orvane_system1_planner,
    orvane_system2_planner,
    orvane_task_verification,
    orvane1_high_level_plan,
    orvane1_subtask_plan,
    orvane1_high_level_ask,
    orvane1_task_verification,
    orvane1_subtask_verification,
    anthropic_computer_use,
    openai_computer_use,
    rephrase_plan,
    testing,
    verification
};

std::string toString(llmGoal goal);
std::optional<llmGoal> llmGoalFromString(std::string_view text);

std::string caseName(TestEnvironment environment);
std::string caseName(CloudFunctionsEnvironment environment);

// Why a configured value is missing or unusable; names the entry, never a value.
struct ServerSettingError {
    std::string message;
};

// The base address (origin + path, no trailing slash).
std::expected<std::string, ServerSettingError> baseAddress(TestEnvironment environment,
                                                           const llm::Configuration& configuration);
std::expected<std::string, ServerSettingError> baseAddress(CloudFunctionsEnvironment environment,
                                                           const llm::Configuration& configuration);
// The bearer token of an environment.
std::expected<std::string, ServerSettingError> bearerToken(TestEnvironment environment,
                                                           const llm::Configuration& configuration);
// The extra trust anchor, when configured.
std::optional<std::string> serverCaFile(const llm::Configuration& configuration);

// "scheme://host[:port]" with scheme http or https and nothing after the authority (a trailing "/" is
// dropped); absent otherwise.
std::optional<std::string> normalizedOrigin(std::string_view text);

} // namespace kv::agent
