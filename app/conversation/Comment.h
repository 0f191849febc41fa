#pragma once
// The records of a shared action: Comment (a saved action with its author and sharing data), the values
// a run is expected to use (ExpectedValues), one remembered query (QueryResult) and the labels of an
// action (ActionTag). Plain values with JSON coding: every key is the field's name; optional fields
// are written only when present (never as null) and read as absent when missing or null; a required
// key that is missing, or any value of the wrong type, fails the whole decoding with a message.
//
// Two comments are equal when id, message, likes, readStatus, title and selectedText are; the hash
// takes message and likes, so equal comments hash alike.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

enum class ActionTag { verified, writtenByKevolta };
std::string_view toString(ActionTag tag);
std::optional<ActionTag> actionTagFromString(std::string_view text);

struct ExpectedValues {
    std::vector<std::string> agents;
    std::optional<std::string> actionId;
    std::optional<std::map<std::string, std::string>> variables;
};

struct QueryResult {
    std::optional<std::vector<std::string>> selectedAgents;
    std::optional<std::vector<std::string>> context;
    std::optional<std::string> prompt;
    std::optional<std::string> actionId;
    std::optional<std::map<std::string, std::string>> actionVariables;
};

// How dates are written: seconds since 1970 as a number, or ISO 8601 text in UTC.
enum class DateCoding { secondsSince1970, iso8601 };

struct Comment {
    std::string id; // a fresh upper-case UUID for a new comment
    std::optional<std::string> app;
    std::optional<std::string> url;
    std::string message;
    std::optional<std::chrono::system_clock::time_point> date;
    std::optional<std::string> dateTime;
    std::optional<std::string> userId;
    std::optional<std::string> userName;
    std::optional<std::string> selectedText;
    std::optional<std::string> appVersionNumber;
    std::optional<std::vector<std::string>> mentions;
    std::optional<std::string> parentId;
    std::vector<std::string> likes;
    std::optional<bool> readStatus;
    std::string title;
    std::optional<std::string> code;
    std::optional<ExpectedValues> expectedValues;
    std::optional<std::int64_t> successCount;
    std::optional<std::int64_t> failureCount;
    std::optional<std::int64_t> totalRuns;
    std::optional<std::string> checkSum;
    std::optional<std::map<std::string, QueryResult>> historicalQueryResult;
    std::optional<std::map<std::string, std::string>> variableDescriptions;
    std::optional<std::map<std::string, std::string>> variableValues;
    std::optional<std::string> initialState;
    std::vector<std::string> sharedWith;
    std::vector<ActionTag> tags;
    std::int64_t version = 0;
    std::optional<std::string> spaceId;
    std::optional<std::int64_t> parentActionId;
    std::int64_t parentLastUpdateAtVersion = 0;

    // A new comment with a fresh id.
    static Comment make();

    friend bool operator==(const Comment& a, const Comment& b);
};

nlohmann::ordered_json toJson(const ExpectedValues& values);
nlohmann::ordered_json toJson(const QueryResult& result);
nlohmann::ordered_json toJson(const Comment& comment, DateCoding dates = DateCoding::secondsSince1970);

std::expected<ExpectedValues, std::string> decodeExpectedValues(const nlohmann::json& json);
std::expected<QueryResult, std::string> decodeQueryResult(const nlohmann::json& json);
std::expected<Comment, std::string> decodeComment(const nlohmann::json& json,
                                                  DateCoding dates = DateCoding::secondsSince1970);

} // namespace kv::app

template <> struct std::hash<kv::app::Comment> {
    std::size_t operator()(const kv::app::Comment& comment) const noexcept;
};
template <> struct std::hash<kv::app::ActionTag> {
    std::size_t operator()(kv::app::ActionTag tag) const noexcept;
};
