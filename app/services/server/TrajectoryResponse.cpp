/*
 * Turns the reply of a recorded run into a TrajectoryResponse, and that into program text.
 * decode() separates a body that can't be used at all, which gives an error text, from an object
 * with unusable fields, which gives an empty optional. codeFromTrajectory() then collects the
 * action texts and joins them with newlines, logging the list as it grows.
 */
#include "app/services/server/TrajectoryResponse.h"

#include "app/services/Logger.h"
#include "app/services/server/HTTPDate.h"
#include "app/services/server/ReplyFields.h"
#include "llm/decode/ReplyJson.h"
#include "platform/core/Utf8.h"

namespace kv::app {
namespace {

// Used for log lines: the actions a and b give ["a", "b"], and an empty list gives [].
std::string listLiteral(const std::vector<std::string>& lines) {
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i ? ", \"" : "\"") + lines[i] + "\"";
    return out + "]";
}

} // namespace

std::expected<std::optional<TrajectoryResponse>, std::string>
TrajectoryResponse::decode(std::string_view body) {
    auto reply = llm::decode::parseReply(body);
    if (!reply)
        return std::unexpected(reply.error());
    // Valid JSON such as [1] parses but ends here.
    if (!reply->is_object()) {
        Logger::error("Invalid JSON format");
        Logger::error(platform::utf8::isValid(body) ? std::string(body) : "Could not decode data as UTF-8");
        return std::unexpected(std::string("Invalid JSON format"));
    }
    auto docId = stringMember(*reply, "doc_id");
    auto query = stringMember(*reply, "query");
    const auto* steps = objectArrayMember(*reply, "trajectory");
    auto createdAt = stringMember(*reply, "created_at");
    auto date = createdAt ? parseHTTPDate(*createdAt) : std::nullopt;
    if (!docId || !query || !steps || !date) {
        Logger::error("invalid trajectory");
        // The expected holds a value here, an empty optional, so callers must test both levels.
        return std::optional<TrajectoryResponse>{};
    }
    // The steps are copied out of the reply, so the result doesn't depend on it once it is gone.
    return TrajectoryResponse{std::move(*docId), std::move(*query), *date,
                              std::vector<nlohmann::json>(steps->begin(), steps->end())};
}

std::string codeFromTrajectory(const TrajectoryResponse& response) {
    std::vector<std::string> lines;
    for (const auto& step : response.trajectory) {
        const auto action = stringMember(step, "action");
        // A "stop()" without an explanation fails this test too, so it doesn't end the program.
        if (action && stringMember(step, "explanation")) {
            if (*action == "stop()")
                break;
            lines.push_back(*action);
        }
        Logger::debug("code: " + listLiteral(lines));
    }
    // The newline goes before every line but the first, so there is none at the end: a, b, stop(),
    // c gives "a\nb".
    std::string program;
    for (std::size_t i = 0; i < lines.size(); ++i)
        program += (i ? "\n" : "") + lines[i];
    Logger::debug("final code: " + program);
    return program;
}

} // namespace kv::app
