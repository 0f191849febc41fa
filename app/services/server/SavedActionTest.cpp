/*
 * Checks the conversion of server records into saved actions, their dictionary form, and the
 * decoding of a trajectory reply into a program. The record tests start from one valid record and
 * change a field at a time, so a row shows the effect of that field alone or of a small group. The
 * trajectory tests serialize or write out a reply, decode it, and look at the two layers of the
 * result separately.
 */
#include "app/services/server/SavedAction.h"

#include "app/services/Logger.h"
#include "app/services/server/TrajectoryResponse.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using nlohmann::json;

// Entries of extra replace those of the valid base record or add to it: {"code", 3} swaps the
// program for a number. An entry cannot be removed this way.
json record(std::string id, json extra = json::object()) {
    json out = {{"message", "find flights"},
                {"code", "open('x')"},
                {"user_id", "u1"},
                {"update_time", "Tue, 05 Mar 2024 14:07:09 GMT"},
                {"id", std::move(id)}};
    for (const auto& item : extra.items())
        out[item.key()] = item.value();
    return out;
}

// The defaults are what a record without optional fields yields, so a row lists members only up to
// the last one that differs.
struct Expected {
    std::string id;
    std::string title;
    AgentType agentType = AgentType::S0Planner;
    int replayCount = 0;
    int replaySuccessCount = 0;
    float score = 0;
    int errorLineNumber = -1;
    int rating = 0;
};

TEST(SavedAction, FromServerRecords) {
    struct Case {
        const char* name;
        std::vector<json> records;
        std::vector<Expected> expected;
    };
    // Rows with an empty expected list check that a record is left out. The last row does so for
    // two records: the worker is dropped, but its id stays recorded, so the valid record after it
    // is refused as a repeat.
    const Case cases[] = {
        {"defaults", {record("a")}, {{"a", "find flights"}}},
        {"duplicate id keeps the first",
         {record("a"), record("a", {{"message", "other"}})},
         {{"a", "find flights"}}},
        {"foreign user left out", {record("a", {{"user_id", "u2"}})}, {}},
        {"ISO date left out", {record("a", {{"update_time", "2024-03-05T14:07:09Z"}})}, {}},
        {"missing code left out",
         {[] {
             // The entry has to be erased by hand, since the helper can only add or replace.
             auto r = record("a");
             r.erase("code");
             return r;
         }()},
         {}},
        {"wrong type counts as absent", {record("a", {{"code", 3}})}, {}},
        {"empty record skipped", {json::object(), record("b")}, {{"b", "find flights"}}},
        {"worker dropped", {record("a", {{"agent_type", "S1_worker"}})}, {}},
        {"S0 worker dropped", {record("a", {{"agent_type", "S0_worker"}})}, {}},
        {"verifier dropped", {record("a", {{"agent_type", "S1_verifier"}})}, {}},
        {"S1 planner kept",
         {record("a", {{"agent_type", "S1_planner"}})},
         {{"a", "find flights", AgentType::S1Planner}}},
        {"unknown kind keeps S0 planner", {record("a", {{"agent_type", "robot"}})}, {{"a", "find flights"}}},
        {"empty similar ids make an S1 planner",
         {record("a", {{"agent_type", "S0_planner"}, {"similar_query_ids", json::array()}})},
         {{"a", "find flights", AgentType::S1Planner}}},
        {"non-empty similar ids change nothing",
         {record("a", {{"similar_query_ids", {"q"}}})},
         {{"a", "find flights"}}},
        {"rephrased query is the title", {record("a", {{"rephrased_query", "Flights"}})}, {{"a", "Flights"}}},
        {"empty rephrased query", {record("a", {{"rephrased_query", ""}})}, {{"a", "find flights"}}},
        {"success above total is zeroed",
         {record("a", {{"bookmark_replay_success", 5}, {"bookmark_replay_total", 3}})},
         {{"a", "find flights", AgentType::S0Planner, 3, 0, 0.0f}}},
        {"score is the success share",
         {record("a", {{"bookmark_replay_success", 1},
                       {"bookmark_replay_total", 4},
                       {"error_line_number", 7},
                       {"rating", -1}})},
         {{"a", "find flights", AgentType::S0Planner, 4, 1, 0.25f, 7, -1}}},
        {"duplicate of a dropped record still counts as seen",
         {record("a", {{"agent_type", "S1_worker"}}), record("a")},
         {}},
    };
    for (const auto& c : cases) {
        // Every row is read as user "u1", the owner in the base record, so a record is foreign
        // only when it overrides "user_id".
        const auto actions = SavedAction::fromServerRecords(c.records, "u1");
        // The sizes must match before the loop, which indexes the expected list by the position of
        // the action.
        ASSERT_EQ(actions.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < actions.size(); ++i) {
            const auto& a = actions[i];
            const auto& e = c.expected[i];
            EXPECT_EQ(a.id, e.id) << c.name;
            EXPECT_EQ(a.title, e.title) << c.name;
            EXPECT_EQ(a.agentType, e.agentType) << c.name;
            EXPECT_EQ(a.replayCount, e.replayCount) << c.name;
            EXPECT_EQ(a.replaySuccessCount, e.replaySuccessCount) << c.name;
            EXPECT_FLOAT_EQ(a.score, e.score) << c.name;
            EXPECT_EQ(a.errorLineNumber, e.errorLineNumber) << c.name;
            EXPECT_EQ(a.rating, e.rating) << c.name;
            // No record field feeds system2Code, so it stays empty in every row.
            EXPECT_EQ(a.system2Code, "") << c.name;
        }
    }
}

TEST(SavedAction, OnlyRepeatedIdsAreLogged) {
    ScopedLoggerCapture capture;
    // Two records are left out here, the second "a" and the one of user "u2", but only the
    // repeated id may produce an error line.
    SavedAction::fromServerRecords({record("a"), record("a"), record("b", {{"user_id", "u2"}})}, "u1");
    EXPECT_EQ(capture.texts(LogLevel::error),
              (std::vector<std::string>{"found duplicate id from server response: a"}));
}

TEST(SavedAction, DictionaryForm) {
    auto actions = SavedAction::fromServerRecords({record("a", {{"agent_type", "S1_planner"}})}, "u1");
    ASSERT_EQ(actions.size(), 1u);
    // The kind is set by hand because fromServerRecords drops verifier records; the dictionary
    // form still has to be able to write that kind.
    actions[0].agentType = AgentType::S1Verifier;
    const auto dictionary = actions[0].toDictionary();
    std::vector<std::string> keys;
    for (const auto& item : dictionary.items())
        keys.push_back(item.key());
    // The comparison covers order as well as names, so moving an assignment in toDictionary breaks
    // it.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "agentType", "user_id", "message", "code",
                                              "system2_code", "date", "score", "error_line_number",
                                              "replay_count", "replay_success_count", "rating"}));
    EXPECT_EQ(dictionary["agentType"], "S1_verifier");
    // "MMM dd HH:mm a": a 24-hour hour followed by an AM/PM marker.
    const std::string date = dictionary["date"];
    // The hour depends on the machine's time zone, so only the shape is checked. In GMT the text
    // is "Mar 05 14:07 PM", which is 3+1+2+1+5+1+2 = 15 characters, and another zone keeps that
    // length.
    EXPECT_EQ(date.size(), 15u) << date;
    EXPECT_TRUE(date.ends_with("AM") || date.ends_with("PM")) << date;
}

TEST(TrajectoryResponse, ProgramFromSteps) {
    struct Case {
        const char* name;
        json steps;
        std::string program;
    };
    // A step counts only with a string explanation; a missing one or the number 3 skips the step
    // and reading goes on. The action stop() ends the program and is not part of it, so type('c')
    // after it is lost. Lines are joined by a newline with none at the end.
    const Case cases[] = {
        {"stops at stop()",
         json::array({{{"action", "open('a')"}, {"explanation", "e"}},
                      {{"action", "click('b')"}, {"explanation", "e"}},
                      {{"action", "stop()"}, {"explanation", "e"}},
                      {{"action", "type('c')"}, {"explanation", "e"}}}),
         "open('a')\nclick('b')"},
        {"step without explanation skipped",
         json::array({{{"action", "open('a')"}},
                      {{"action", "click('b')"}, {"explanation", 3}},
                      {{"action", "type('c')"}, {"explanation", "e"}}}),
         "type('c')"},
        {"first action stop()", json::array({{{"action", "stop()"}, {"explanation", "e"}}}), ""},
        {"no steps", json::array(), ""},
    };
    for (const auto& c : cases) {
        // The other fields are valid in every row, so only the steps can change the outcome.
        const json reply = {{"doc_id", "d"},
                            {"query", "q"},
                            {"trajectory", c.steps},
                            {"created_at", "Tue, 05 Mar 2024 14:07:09 GMT"}};
        const auto decoded = TrajectoryResponse::decode(reply.dump());
        // The first test asks whether decoding worked at all, the second whether it gave a usable
        // response. Both must hold before the double dereference below.
        ASSERT_TRUE(decoded && *decoded) << c.name;
        EXPECT_EQ(codeFromTrajectory(**decoded), c.program) << c.name;
    }
}

TEST(TrajectoryResponse, UnusableReplies) {
    struct Case {
        const char* name;
        std::string body;
        // True expects the outer result to hold no value, as for bytes that are not JSON or are an
        // array. False expects a decoded object that gives no response because a field is missing
        // or malformed.
        bool throws;
    };
    const Case cases[] = {
        {"no created_at", R"({"doc_id":"d","query":"q","trajectory":[]})", false},
        {"ISO date", R"({"doc_id":"d","query":"q","trajectory":[],"created_at":"2024-03-05T14:07:09Z"})",
         false},
        {"step not an object",
         R"({"doc_id":"d","query":"q","trajectory":[1],"created_at":"Tue, 05 Mar 2024 14:07:09 GMT"})",
         false},
        {"array", R"([1,2])", true},
        {"not JSON", "<html>", true},
    };
    for (const auto& c : cases) {
        const auto decoded = TrajectoryResponse::decode(c.body);
        EXPECT_EQ(!decoded.has_value(), c.throws) << c.name;
        // The inner layer exists only when the outer one holds a value, so it is checked only
        // then.
        if (decoded) {
            EXPECT_FALSE(decoded->has_value()) << c.name;
        }
    }
}

} // namespace
} // namespace kv::app
