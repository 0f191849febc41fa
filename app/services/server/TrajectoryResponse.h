#pragma once
// The recorded steps of a system-2 run of a saved action, and the program made from them.

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

struct TrajectoryResponse {
    std::string docId;
    std::string query;
    std::chrono::system_clock::time_point date;
    std::vector<nlohmann::json> trajectory; // the steps in order, each an object

    // An error text when the body is not a JSON object; absent when one of "doc_id", "query",
    // "trajectory" (array of objects) or "created_at" (an HTTP date) is missing or unreadable.
    static std::expected<std::optional<TrajectoryResponse>, std::string> decode(std::string_view body);
};

// The steps' "action" statements up to the first "stop()", one per line; a step without both an
// "action" and an "explanation" text is skipped.
std::string codeFromTrajectory(const TrajectoryResponse& response);

} // namespace kv::app
