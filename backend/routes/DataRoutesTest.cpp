/*
 * Runs the data routes against a real store in a temporary folder, with requests handed straight
 * to the route table instead of sent over a network. Each test is a table of calls that a shared
 * runner dispatches in order, checking the status, that the body is JSON, the form of an error,
 * and then whatever the row itself checks. The store is kept between the rows of one test, so a
 * later row can read what an earlier one wrote. The good-input test relies on this, while the
 * bad-input test prepares its one saved run beforehand.
 */
#include "backend/routes/DataRoutes.h"

#include "backend/store/Store.h"
#include "platform/core/Base64.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace kv::backend {
namespace {

using Json = nlohmann::json;

// One request and what its reply must be. The last two members have defaults, so a row may end at
// the status.
struct Call {
    const char* name;
    const char* method;
    const char* path;
    // A JSON value, sent as its text; a string is sent as it stands.
    Json body;
    int status;
    // Gets the parsed reply body. Left empty, the row checks no more than the runner does for each
    // call.
    std::function<void(const Json&)> check = {};
    // Copied into the request as they stand, which lets a row send what a client would put in a
    // header, such as the page title of the recommendation row.
    std::map<std::string, std::string> headers = {};
};

// Tests the form and not the calendar: "Xyz, 99 Abc 0000 99:99:99 GMT" would pass. The pattern is
// static so that it is compiled once.
bool isHttpDate(const Json& value) {
    static const std::regex pattern(R"(^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$)");
    return value.is_string() && std::regex_match(value.get<std::string>(), pattern);
}

// The opening bytes of a JPEG, padded to 400 bytes with the value 7: enough to look like an image
// by its start, though there is no picture to decode.
std::string jpegBase64() {
    std::vector<uint8_t> bytes{0xFF, 0xD8, 0xFF, 0xE0};
    bytes.resize(400, 7);
    return platform::base64Encode(bytes);
}

// GoogleTest builds a new fixture for each test, so no test sees the records of another.
class DataRoutesTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with a null store.
    // The store has to be in `store_` before the routes are added, because they are given a
    // reference to it.
    void SetUp() override {
        auto store = Store::open(folder_.path());
        ASSERT_TRUE(store);
        store_ = std::move(*store);
        addDataRoutes(table_, {*store_, "http://127.0.0.1:1234", "1.2.3"});
    }

    // Builds the request by hand and returns the table's reply, so routing by method and path is
    // tested along with the handlers.
    Reply call(const Call& c) {
        Request request;
        request.method = c.method;
        request.path = c.path;
        // Null stands for no body at all. A string goes out without quotes, which is how a row
        // sends broken JSON such as "{not json"; any other value is sent as its JSON text.
        request.body = c.body.is_null() ? "" : c.body.is_string() ? c.body.get<std::string>() : c.body.dump();
        for (const auto& [name, value] : c.headers)
            request.headers[name] = value;
        return table_.dispatch(request);
    }

    // Runs the rows one after another on the same store. A wrong status is reported and the run
    // goes on, but a body that is not JSON ends it, since the later checks would have nothing to
    // read.
    void run(const std::vector<Call>& calls) {
        for (const auto& c : calls) {
            const Reply reply = call(c);
            EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
            // With exceptions turned off, the parser marks unreadable text as discarded instead of
            // throwing, so the failure can name the row.
            const Json body = Json::parse(reply.body, nullptr, false);
            ASSERT_FALSE(body.is_discarded()) << c.name << ": " << reply.body;
            // Holds for each failing row without its own check: the body must have an "error"
            // string. `contains` comes first because indexing a constant JSON object with a
            // missing key is not allowed.
            if (c.status >= 400) {
                EXPECT_TRUE(body.contains("error") && body["error"].is_string())
                    << c.name << ": " << reply.body;
            }
            // A fatal assertion inside a check leaves that check alone; the loop then goes on with
            // the next row.
            if (c.check)
                c.check(body);
        }
    }

    // Members are destroyed in reverse order: the table with its handlers first, then the store
    // they refer to, then the folder with the store's files. Keep this order when adding members.
    test::TempDir folder_;
    std::unique_ptr<Store> store_;
    RouteTable table_;
};

// Compares the whole body, so an extra member fails as well. The inner parentheses keep the macro
// from splitting the braces at their comma.
const auto isSuccess = [](const Json& body) { EXPECT_EQ(body, (Json{{"status", "success"}})); };

// The rows tell one story about the user "ada" and "session-1", and many need the ones before
// them: the list needs the completed run, the replay counts need the replay, and the trajectory
// needs its event. Insert or move rows with that in mind.
TEST_F(DataRoutesTest, EachRouteAnswersItsShapeForGoodInput) {
    // Puts the planned run in the store directly, as no data route in the table does so. The later
    // "run_complete" row sends just the session id and the outcome; the query and code come from
    // here.
    ASSERT_TRUE(store_->recordPlannedRun({"session-1", "ada", "Press Go", "click(\"Go\");", "S0_planner"}));
    // Kept in a variable because it is used twice: posted in the run record and compared in full
    // when it is read back.
    const Json trajectory = Json::array({{{"action", "click(\"Go\")"}, {"explanation", "the button"}},
                                         {{"action", "stop()"}, {"explanation", "done"}}});
    run({
        {"profile posted",
         "POST",
         "/v1/users",
         {{"id", "ada"},
          {"displayName", "Ada"},
          {"email", "ada@example.org"},
          {"imageURL", nullptr},
          {"ageConfirmed", true}},
         200,
         isSuccess},
        {"profile read under the user's id", "GET", "/v1/user/ada", nullptr, 200,
         [](const Json& body) {
             EXPECT_EQ(body["ada"]["ageConfirmed"], true);
             // The posted profile had no "state", so this value is filled in on the server's side.
             EXPECT_EQ(body["ada"]["state"], "active");
             EXPECT_EQ(body["ada"]["displayName"], "Ada");
         }},
        {"run complete saves the planned run",
         "POST",
         "/staging/run_complete",
         {{"doc_id", "session-1"},
          {"run_status", "success"},
          {"error_line_number", -1},
          {"end_state", {{"state", "end"}, {"image", jpegBase64()}}},
          {"local_date_time", "2026-12-16T01:00:00Z"}},
         200,
         isSuccess},
        {"saved actions listed",
         "POST",
         "/queries/user/ada",
         {{"bookmark", false}, {"check_recent", true}, {"user_id", "ada"}},
         200,
         [](const Json& body) {
             // These two are fatal so that `body[0]` is not read from an empty or differently
             // shaped reply.
             ASSERT_TRUE(body.is_array());
             ASSERT_EQ(body.size(), 1u);
             const Json& record = body[0];
             EXPECT_EQ(record["id"], "session-1");
             // The message, code and agent type were not in the "run_complete" request; they show
             // that completing the run joined it to the plan recorded at the top of the test.
             EXPECT_EQ(record["message"], "Press Go");
             EXPECT_EQ(record["code"], "click(\"Go\");");
             EXPECT_EQ(record["user_id"], "ada");
             EXPECT_EQ(record["agent_type"], "S0_planner");
             EXPECT_TRUE(isHttpDate(record["update_time"])) << record["update_time"];
             // An action without replays reports a count of 0 instead of leaving the key out.
             EXPECT_EQ(record["bookmark_replay_total"], 0);
             EXPECT_FALSE(record.contains("similar_query_ids"));
         }},
        {"saved actions after a later time",
         "POST",
         "/queries/user/ada",
         {{"bookmark", false},
          {"check_recent", true},
          {"user_id", "ada"},
          {"start_from", "2999-01-01T00:00:00.000Z"}},
         200,
         [](const Json& body) { EXPECT_EQ(body, Json::array()); }},
        {"replay liked",
         "POST",
         "/bookmark_action/replay",
         {{"id", "session-1"}, {"user_id", "ada"}, {"success", true}, {"rating", 0}},
         200,
         isSuccess},
        {"rating set",
         "POST",
         "/bookmark_action/replay",
         {{"id", "session-1"}, {"user_id", "ada"}, {"new_rating", -1}},
         200,
         isSuccess},
        {"replay counted",
         "POST",
         "/queries/user/ada",
         {{"user_id", "ada"}},
         200,
         [](const Json& body) {
             // Two requests went to the replay route, yet the total is 1: the first carried
             // "success" and counted as a successful replay, the second carried just "new_rating"
             // and changed the rating from 0 to -1.
             EXPECT_EQ(body[0]["bookmark_replay_total"], 1);
             EXPECT_EQ(body[0]["bookmark_replay_success"], 1);
             EXPECT_EQ(body[0]["rating"], -1);
         }},
        {"replay feedback",
         "POST",
         "//bookmark_action/replay/feedback",
         {{"id", "session-1"}, {"user_id", "ada"}, {"feedback", "worked"}},
         200,
         isSuccess},
        {"knowledge added",
         "POST",
         "/knowledge/add_user_knowledge/ada",
         {{"session_id", "session-1"},
          {"query", "Press Go"},
          {"agent_type", "S0_planner"},
          {"page_title", ""},
          {"url", ""},
          {"pivotal_elements", ""},
          {"action", "click"},
          {"user_knowledge", "Go is the green button"}},
         200,
         isSuccess},
        {"health", "GET", "/v1/health", nullptr, 200,
         [](const Json& body) { EXPECT_EQ(body["status"], "ok"); }},
        {"nearest server is this one", "GET", "/production/v1/nearest_server", nullptr, 200,
         [](const Json& body) {
             // The address given to `addDataRoutes` in `SetUp`, returned as the single endpoint
             // although the request came in under "/production".
             EXPECT_EQ(body, (Json{{"endpoints", Json::array({{{"url", "http://127.0.0.1:1234"}}})}}));
         }},
        {"global config", "GET", "/global_config", nullptr, 200,
         [](const Json& body) { EXPECT_EQ(body["status"], "success"); }},
        {"version check",
         "POST",
         "/app_version",
         {{"request_version", true}, {"device_version", "12.0.0"}},
         200,
         [](const Json& body) {
             // The version comes from `SetUp`; the "device_version" in the request has no effect
             // on it.
             EXPECT_EQ(body, (Json{{"status", "success"}, {"version", "1.2.3"}}));
         }},
        {"run status",
         "POST",
         "/staging/update_run_status",
         {{"doc_id", "session-1"},
          {"run_status_type", "system1"},
          {"run_status_key", "steps"},
          {"run_status_value", {{"k", "canceled"}}}},
         200,
         isSuccess},
        {"system-2 run record",
         "POST",
         "/staging/system2_event",
         {{"session_id", "session-1"},
          {"user_id", "ada"},
          {"system2_data", {{"query", "Press Go"}, {"trajectory", trajectory}, {"outcome", "success"}}}},
         200,
         isSuccess},
        {"human feedback",
         "POST",
         "/staging/system2_event",
         {{"session_id", "session-1"}, {"data", "clicked"}, {"user_id", "ada"}, {"human_feedback", "None"}},
         200,
         isSuccess},
        {"trajectory read back",
         "POST",
         "/staging/get_system2_trajectory",
         {{"user_id", "ada"}, {"doc_id", "session-1"}},
         200,
         [&](const Json& body) {
             // Human feedback for the same session was posted through the same route after the run
             // record. The reply must still come from the event that has a trajectory, not from
             // the latest one.
             EXPECT_EQ(body["doc_id"], "session-1");
             EXPECT_EQ(body["query"], "Press Go");
             EXPECT_EQ(body["trajectory"], trajectory);
             EXPECT_TRUE(isHttpDate(body["created_at"]));
         }},
        {"subtask event",
         "POST",
         "/staging/system2_subtask_event",
         {{"session_id", "session-1"},
          {"subtask_session_id", "abc123"},
          {"user_id", "ada"},
          {"system2_data",
           {{"query", "Open the menu"},
            {"trajectory", Json::array({{{"action", "click(\"Menu\")"}, {"explanation", "menu"}}})},
            {"outcome", "success"}}}},
         200,
         isSuccess},
        {"subtask codes",
         "POST",
         "/staging/get_subtask_action_codes",
         {{"action_id", "session-1"}, {"user_id", "ada"}},
         200,
         [](const Json& body) {
             // The parent session's id finds the subtask event. Its query becomes the key and the
             // action of its single step the value; the subtask's own session id does not appear.
             EXPECT_EQ(body, (Json{{"Open the menu", "click(\"Menu\")"}}));
         }},
        {"annotation document",
         "POST",
         "/staging/create_verification_annotation_doc",
         {{"docId", "session-1"}},
         200,
         [](const Json& body) {
             // For a new session the document's id equals the session id, and the upload row that
             // follows depends on that.
             EXPECT_EQ(body, (Json{{"docId", "session-1"}}));
         }},
        {"annotation upload",
         "POST",
         "/default/s3_annotator_service",
         {{"action", "uploadToS3"},
          {"docId", "session-1"},
          {"messages", Json::array()},
          {"dataList",
           Json::array({{{"fileName", "screenshot_0.jpeg"}, {"description", ""}, {"fileData", jpegBase64()}},
                        {{"fileName", "action_0.json"}, {"description", ""}, {"fileData", {{"a", 1}}}}})},
          {"secretKey", "upload-secret-123"}},
         200,
         isSuccess},
        {"example stored",
         "POST",
         "/staging/codeGen_test/example_rag/update",
         {{"query", "Press Go"}, {"code", "```javascript\nclick(\"Go\");\n```"}, {"type", "RAG_examples"}},
         200,
         isSuccess},
        {"examples listed",
         "POST",
         "/staging/codeGen_test/example_rag/",
         {{"type", "RAG_examples"}},
         200,
         [](const Json& body) {
             // Exactly the example stored by the row before. The id was not sent, so it has to
             // come from the server.
             ASSERT_EQ(body.size(), 1u);
             EXPECT_EQ(body[0]["query"], "Press Go");
             EXPECT_TRUE(body[0]["id"].is_string());
         }},
        {"recommendation",
         "POST",
         "/staging/recommendation",
         nullptr,
         200,
         [](const Json& body) {
             // The suggestions arrive in the form of a chat completion, as one string with a
             // suggestion on each line.
             const Json& content = body["choices"][0]["message"]["content"];
             ASSERT_TRUE(content.is_string());
             // Each line is a suggestion the chat offers to pick: no heading, no list marks.
             std::istringstream lines(content.get<std::string>());
             std::vector<std::string> suggestions;
             for (std::string line; std::getline(lines, line);)
                 suggestions.push_back(line);
             // Needed because the loop below would pass on an empty list.
             EXPECT_FALSE(suggestions.empty()) << content;
             // The store holds one saved action, "Press Go", so any other line would be a heading,
             // a list mark or an invented suggestion.
             for (const auto& line : suggestions)
                 EXPECT_EQ(line, "Press Go") << content;
         },
         {{"pagetitle", "The%20Go%20page"}}},
        {"planner cache test",
         "POST",
         "/staging/test/planner/run_complete",
         {{"doc_id", "session-1"}, {"run_status", "success"}},
         200,
         isSuccess},
        {"run complete of a run no planner made",
         "POST",
         "/run_complete",
         {{"doc_id", "other"}, {"run_status", "success"}},
         200,
         isSuccess},
    });
    // Asks in words other than the stored ones and wants the text the "knowledge added" row
    // posted, which shows that the route filed it under the user named in its path.
    EXPECT_EQ(store_->knowledgeFor("ada", "press the green go button", 3),
              std::vector<std::string>{"Go is the green button"});

    // The upload key is a credential of another service: it reaches no file of the store.
    for (const char* suffix : {"", "-wal"}) {
        // SQLite may hold recent writes in the "-wal" file until they are moved to the main one,
        // so both are searched. A file that is not there reads as empty.
        std::ifstream file(folder_ / (std::string(Store::databaseFileName) + suffix), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        EXPECT_EQ(bytes.str().find("upload-secret-123"), std::string::npos) << suffix;
    }
}

// Unlike the table above, these rows do not build on each other; the one saved run they need is
// made first, through the store itself.
TEST_F(DataRoutesTest, EachRouteAnswersItsErrorForBadInput) {
    ASSERT_TRUE(store_->recordPlannedRun({"session-1", "ada", "Press Go", "click(\"Go\");", "S0_planner"}));
    // Completing the run turns it into a saved action of "ada". The row in which "grace" replays
    // it therefore gets its 404 because of the owner, not because the action is missing.
    ASSERT_TRUE(store_->completeRun("session-1", "success", -1, RunOutcome::succeeded));
    // Some rows fix the order of checks. Uploads with another action or a nameless file also use
    // the unknown document "nope" but expect 400, so the request is judged before the document is
    // looked up; a well-formed one gets 404. The last two rows separate a known path under the
    // wrong method (405) from an unknown path (404).
    run({
        {"profile without body", "POST", "/v1/users", nullptr, 400},
        {"profile without id", "POST", "/v1/users", {{"email", "a@b"}}, 400},
        {"profile not an object", "POST", "/v1/users", Json::array({1}), 400},
        {"profile of nobody", "GET", "/v1/user/nobody", nullptr, 404},
        {"saved actions, body not JSON", "POST", "/queries/user/ada", "{not json", 400},
        {"saved actions, bad start time", "POST", "/queries/user/ada", {{"start_from", "yesterday"}}, 400},
        {"replay without id", "POST", "/bookmark_action/replay", {{"user_id", "ada"}}, 400},
        {"replay of an unknown action",
         "POST",
         "/bookmark_action/replay",
         {{"id", "nope"}, {"user_id", "ada"}, {"success", true}},
         404},
        {"replay of another user's action",
         "POST",
         "/bookmark_action/replay",
         {{"id", "session-1"}, {"user_id", "grace"}, {"success", true}},
         404},
        {"rating out of range",
         "POST",
         "/bookmark_action/replay",
         {{"id", "session-1"}, {"user_id", "ada"}, {"new_rating", 5}},
         400},
        {"feedback without text",
         "POST",
         "/staging/bookmark_action/replay/feedback",
         {{"id", "session-1"}},
         400},
        {"knowledge without text", "POST", "/knowledge/add_user_knowledge/ada", {{"query", "q"}}, 400},
        {"run complete without doc id", "POST", "/staging/run_complete", {{"run_status", "success"}}, 400},
        {"run status without value",
         "POST",
         "/staging/update_run_status",
         {{"doc_id", "d"}, {"run_status_type", "t"}, {"run_status_key", "k"}},
         400},
        {"system-2 event without session", "POST", "/staging/system2_event", {{"data", "x"}}, 400},
        {"subtask event without session",
         "POST",
         "/staging/system2_subtask_event",
         {{"user_id", "ada"}},
         400},
        {"trajectory without doc id", "POST", "/staging/get_system2_trajectory", {{"user_id", "ada"}}, 400},
        {"trajectory of an unknown doc",
         "POST",
         "/staging/get_system2_trajectory",
         {{"user_id", "ada"}, {"doc_id", "nope"}},
         404},
        {"subtask codes without action",
         "POST",
         "/staging/get_subtask_action_codes",
         {{"user_id", "ada"}},
         400},
        {"annotation document without id", "POST", "/staging/create_verification_annotation_doc",
         Json::object(), 400},
        {"annotation upload to an unknown doc",
         "POST",
         "/default/s3_annotator_service",
         {{"action", "uploadToS3"}, {"docId", "nope"}, {"dataList", Json::array()}},
         404},
        {"annotation upload, other action",
         "POST",
         "/default/s3_annotator_service",
         {{"action", "delete"}, {"docId", "nope"}, {"dataList", Json::array()}},
         400},
        {"annotation upload, file without name",
         "POST",
         "/default/s3_annotator_service",
         {{"action", "uploadToS3"}, {"docId", "nope"}, {"dataList", Json::array({{{"fileData", "x"}}})}},
         400},
        {"examples without type", "POST", "/staging/codeGen_test/example_rag", Json::object(), 400},
        {"example without code",
         "POST",
         "/staging/codeGen_test/example_rag/update",
         {{"query", "q"}, {"type", "t"}},
         400},
        {"cloud function under another method", "GET", "/staging/run_complete", nullptr, 405},
        {"unknown cloud function", "POST", "/staging/no_such_function", Json::object(), 404},
    });
}

} // namespace
} // namespace kv::backend
