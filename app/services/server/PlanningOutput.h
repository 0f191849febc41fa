#pragma once
// A planner reply as the agents use it, and the rules that turn the planner service's replies (or a
// failed transfer) into one.
//
// Two reply shapes exist. "/v2/planner" and "/v2/planner/system2" answer with the service's own object
// ("text", "session_id", "retrieved_knowledge", "error") and the status is not what decides: a failure
// status with a usable object still counts (such a status is logged). The test planner's status decides
// first, and a 200 reply carries a model provider's raw reply, read by the model that was asked for.

#include "app/services/server/LLMError.h"
#include "llm/net/HttpClient.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

enum class PlannerModule { regular, jsplan };
std::string_view toString(PlannerModule module);

struct PlanningOutput {
    std::string sessionId;
    std::string code;
    // "similar_query_ids" and "rag_type" of a test-planner reply, when both are there.
    std::optional<nlohmann::json> ragResult;
    // Only the planner service's own replies fill it.
    std::optional<std::vector<std::string>> retrievedKnowledge;
};

using Transfer = std::expected<llm::net::HttpResponse, llm::net::TransportError>;

enum class PlannerEndpoint { planner, system2Planner };

// The reply rules of "/v2/planner" and "/v2/planner/system2".
ServerResult<PlanningOutput> plannerReply(const Transfer& transfer, PlannerEndpoint endpoint);

// The reply rules of the test planner, for a transfer that was not repeated.
ServerResult<PlanningOutput> testPlannerReply(const Transfer& transfer, std::string_view modelRawValue);

// The program of a test planner's 200 reply in the format of the model's provider; absent when the
// bytes are not a JSON object.
std::optional<PlanningOutput> parsePlannerOutput(std::string_view bytes, std::string_view modelRawValue);

} // namespace kv::app
