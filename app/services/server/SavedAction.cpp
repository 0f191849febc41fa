/*
 * Turns raw back-end records into saved actions and an action back into the dictionary form. A
 * record passes a chain of filters: required fields, owner, repeated id, then agent kind. Their
 * order matters, because an id counts as seen once the owner matches, even if the kind then drops
 * the record. Optional fields fall back to defaults and never cause a record to be left out.
 */
#include "app/services/server/SavedAction.h"

#include "app/services/Logger.h"
#include "app/services/server/HTTPDate.h"
#include "app/services/server/ReplyFields.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <set>
#include <unordered_set>

namespace kv::app {
namespace {

// Values outside the int range are clamped, so 5000000000 becomes INT_MAX. A value that
// integerMember rejects, such as 3.0 or "3", gives the fallback.
int intMember(const nlohmann::json& record, std::string_view key, int fallback) {
    const auto value = integerMember(record, key);
    if (!value)
        return fallback;
    return int(std::clamp<long long>(*value, INT_MIN, INT_MAX));
}

std::string shortLocalDate(std::chrono::system_clock::time_point date) {
    const std::time_t time = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    // localtime_r fills a local struct, so concurrent calls do not share the static buffer that
    // localtime uses.
    localtime_r(&time, &local);
    char buffer[64];
    const std::size_t size = std::strftime(buffer, sizeof buffer, "%b %d %H:%M %p", &local);
    return std::string(buffer, size);
}

// The set is sorted, so the log line does not depend on record order: keys id and code give
// ["code", "id"]. A size above 1 means that a key already follows the bracket.
std::string joinedKeys(const std::set<std::string>& keys) {
    std::string out = "[";
    for (const auto& key : keys)
        out += (out.size() > 1 ? ", \"" : "\"") + key + "\"";
    return out + "]";
}

// The action of one record, or absent when the record is to be left out before its id counts as seen.
struct RecordFields {
    std::string message, code, userId, id;
    std::chrono::system_clock::time_point date;
};

std::optional<RecordFields> requiredFields(const nlohmann::json& record) {
    auto message = stringMember(record, "message");
    auto code = stringMember(record, "code");
    auto userId = stringMember(record, "user_id");
    auto updateTime = stringMember(record, "update_time");
    auto id = stringMember(record, "id");
    if (!message || !code || !userId || !updateTime || !id)
        return std::nullopt;
    // A date that cannot be parsed rejects the record just as a missing field does.
    auto date = parseHTTPDate(*updateTime);
    if (!date)
        return std::nullopt;
    return RecordFields{std::move(*message), std::move(*code), std::move(*userId), std::move(*id), *date};
}

} // namespace

nlohmann::ordered_json SavedAction::toDictionary() const {
    // An ordered_json keeps insertion order, so the order of these assignments is the order of the
    // output.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = id;
    out["title"] = title;
    out["agentType"] = std::string(rawValue(agentType));
    out["user_id"] = user_id;
    out["message"] = message;
    out["code"] = code;
    out["system2_code"] = system2Code;
    out["date"] = shortLocalDate(date);
    out["score"] = score;
    out["error_line_number"] = errorLineNumber;
    out["replay_count"] = replayCount;
    out["replay_success_count"] = replaySuccessCount;
    out["rating"] = rating;
    return out;
}

std::vector<SavedAction> SavedAction::fromServerRecords(const std::vector<nlohmann::json>& records,
                                                        const std::string& userId) {
    Logger::info("creating actions");
    std::vector<SavedAction> result;
    std::unordered_set<std::string> seen;
    std::set<std::string> allKeys;
    for (const auto& record : records) {
        if (!record.is_object())
            continue;
        // Keys are gathered before the filters, so the closing debug line also covers records that
        // are left out.
        for (const auto& item : record.items())
            allKeys.insert(item.key());
        if (record.empty())
            continue;
        auto fields = requiredFields(record);
        // This runs before the id is recorded, so another user's record does not block a later one
        // with the same id.
        if (!fields || fields->userId != userId)
            continue;
        const int total = intMember(record, "bookmark_replay_total", 0);
        int success = intMember(record, "bookmark_replay_success", 0);
        // More successes than replays is taken as no successes: 5 of 3 becomes 0 of 3, which also
        // keeps the score from exceeding 1.
        if (total < success)
            success = 0;
        // insert reports false for an id already present, so the first record wins and the repeat
        // is logged.
        if (!seen.insert(fields->id).second) {
            Logger::error("found duplicate id from server response: " + fields->id);
            continue;
        }
        const std::string rephrased = stringMember(record, "rephrased_query").value_or("");
        SavedAction action;
        action.id = fields->id;
        // The title copies the message here, before the message is moved out two statements below.
        action.title = rephrased.empty() ? fields->message : rephrased;
        action.agentType = AgentType::S0Planner;
        action.message = std::move(fields->message);
        action.code = std::move(fields->code);
        action.user_id = std::move(fields->userId);
        action.date = fields->date;
        // Without a replay the score is 0, which avoids a division by zero; 1 success in 4 gives
        // 0.25.
        action.score = total < 1 ? 0.0f : float(success) / float(total);
        action.errorLineNumber = intMember(record, "error_line_number", -1);
        action.replayCount = total;
        action.replaySuccessCount = success;
        action.rating = intMember(record, "rating", 0);
        // An absent or unknown kind leaves the S0Planner default. The id is already recorded when
        // a worker or verifier is dropped, so a later record with that id is dropped as a
        // duplicate.
        if (auto kind = stringMember(record, "agent_type")) {
            if (auto type = fromRawValue<AgentType>(*kind)) {
                if (*type == AgentType::S0Worker || *type == AgentType::S1Worker ||
                    *type == AgentType::S1Verifier)
                    continue;
                action.agentType = *type;
            }
        }
        // An empty id list overrides whatever "agent_type" said, so "S0_planner" with [] becomes
        // S1Planner. An absent list, or one with an element that is not a string, changes nothing.
        if (auto similar = stringArrayMember(record, "similar_query_ids"); similar && similar->empty())
            action.agentType = AgentType::S1Planner;
        result.push_back(std::move(action));
    }
    Logger::debug("created " + std::to_string(result.size()) + " actions");
    Logger::debug("all avaliable keys: " + joinedKeys(allKeys));
    return result;
}

} // namespace kv::app
