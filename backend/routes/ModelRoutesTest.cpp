// Every model route through the route table with a fake model: the reply shape its client reads for a
// good answer, the error reply for each way the model or its answer can fail, and the prompt that
// reached the model.
#include "backend/routes/ModelRoutes.h"

#include "backend/model/ModelSettings.h"
#include "backend/model/ModelSource.h"
#include "backend/model/PromptLibrary.h"
#include "backend/routes/ModelReplies.h"
#include "backend/store/Store.h"

#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kv::backend {
namespace {

using nlohmann::json;
using Kind = ModelError::Kind;

// Answers every request with the scripted answer or error and keeps the requests.
class FakeModel : public ModelClient {
public:
    std::string describe() const override { return "the fake model"; }
    std::expected<std::string, ModelError> complete(const ModelRequest& request,
                                                    const platform::CancellationToken&) override {
        // The request is recorded before the result is known to be an answer or an error, so
        // failed attempts count in requests() too. The same result is given to each call until
        // answer() replaces it.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        return result_;
    }
    // Also forgets the requests so far. Tests that loop over cases with one model rely on this: a
    // count taken after answer() covers only the current case.
    void answer(std::expected<std::string, ModelError> result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        requests_.clear();
    }
    // Returns a copy made under the lock, so the caller can go through it while the model goes on
    // recording.
    std::vector<ModelRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Mutable because requests() is const and still has to lock it.
    mutable std::mutex mutex_;
    // Starts as a usable program, so a model without a scripted result behaves like a working one.
    std::expected<std::string, ModelError> result_ = std::string("```js\nclick(\"OK\");\n```");
    std::vector<ModelRequest> requests_;
};

// The text of a message, its parts' texts joined.
std::string textOf(const llm::openai::ChatMessage& message) {
    // A message carries its content either as one text or as a list of parts. The text is used
    // when present, and a message with neither gives an empty string.
    if (message.text)
        return *message.text;
    std::string text;
    for (const auto& part : message.parts.value_or(std::vector<llm::openai::ContentPart>{}))
        text += part.text;
    return text;
}

std::string promptOf(const ModelRequest& request) {
    // The newline after each message keeps a searched text that has no newline of its own from
    // matching across the end of one message and the start of the next.
    std::string text;
    for (const auto& message : request.messages)
        text += textOf(message) + "\n";
    return text;
}

// An explanation followed by a fenced program. Replies are expected to keep the fence, while the
// recorded plan holds only the code inside it.
const std::string answerProgram =
    "<explanation>\nI will fill in the name and send the form.\n</explanation>\n"
    "```javascript\nclick(\"Name\");\ntype(\"Ada Lovelace\");\nclick(\"Submit\");\n```";
// The verifier's counterpart of a program: without a conclusion block its route has nothing to
// answer with.
const std::string verdict =
    "<explanation>\nThe form shows the name.\n</explanation>\n<conclusion>\nsuccess\n</conclusion>";
const std::string task = "Type Ada Lovelace into the name field and press Submit";
const std::string pageTree = "<textfield title=\"Name\">\n</textfield><button>Submit\n</button>";
// Bare base64 without a data: prefix, as some clients send it, so a route has to make a data: URL
// of it before the model can be shown the image.
const std::string screenshot = "/9j/4AAQSkZJRgABAQAAAQABAAD";

// Reads a model text out of a reply the way the route's client does.
using Reader = std::function<std::optional<std::string>(const json& reply)>;

// Gives the string at the first of the paths that exists and holds one. contains() is asked first
// because at() throws for a missing path. An absent result makes the calling test fail with the
// reply's body printed.
std::optional<std::string> stringAt(const json& value, std::initializer_list<json::json_pointer> paths) {
    for (const auto& path : paths)
        if (value.contains(path) && value.at(path).is_string())
            return value.at(path).get<std::string>();
    return std::nullopt;
}

// The rows are filled in by position, so a row that sets noModelStatus has to state withImage
// before it. That is why the language service row ends in false, 400.
struct RouteCase {
    const char* name;
    std::string path;
    json body;
    // What the fake model is scripted to say. It has to suit the route: a program for the
    // planners, a verdict for the verifier, plain text for the chat routes.
    std::string goodAnswer;
    // What the client reads from the reply to a good answer, and what it must hold.
    Reader read;
    // Searched for inside the text that read returns, so the reply may hold more around it.
    std::string expectedInReply;
    // Texts the prompt must carry to the model.
    std::vector<std::string> inPrompt;
    // Whether the last message must reach the model as a list of parts. Rows without an image
    // expect a plain text instead.
    bool withImage = false;
    // The status of the error reply when no model is set up.
    int noModelStatus = 503;
};

const std::vector<RouteCase>& routeCases() {
    // The order matters at both ends: the recording test takes the first row as the fast planner,
    // and the streaming test takes the last row as the language service. New rows belong between
    // them.
    static const std::vector<RouteCase> cases = {
        {"the fast agent's planner",
         "/v2/planner",
         {{"goal", "orvane_system1_planner"},
          {"agentType", "S0_planner"},
          {"query", task + "\n"},
          {"userInput", task},
          {"context", ""},
          {"replan_info", json::object()},
          {"enable_knowledge_retrieval", true},
          {"user_id", "u1"},
          {"previous_session_id", "s-7"},
          {"url", "http://127.0.0.1/form.html"},
          {"atree", pageTree},
          {"image", screenshot},
          {"page_title", "Form"},
          {"chatMessage", "user: " + task}},
         answerProgram,
         [](const json& r) -> std::optional<std::string> {
             // The request names s-7 as its previous session, so a correct reply has a new id that
             // is neither empty nor s-7. The knowledge list must be the one the fixture gives for
             // user u1, which shows that user_id reached the callback. Anything else reads as no
             // text at all.
             const std::string session = r.value("session_id", "");
             if (session.empty() || session == "s-7" ||
                 r.value("retrieved_knowledge", json()) != json{"Ada is a name"})
                 return std::nullopt;
             return stringAt(r, {"/text"_json_pointer});
         },
         "```javascript\nclick(\"Name\");\ntype(\"Ada Lovelace\");\nclick(\"Submit\");\n```",
         {task, pageTree, "click(description)", "Ada is a name", "Form"},
         true},
        {"the hierarchical planner",
         "/staging/v2/planner",
         {{"goal", "orvane1_high_level_plan"}, {"userInput", task}, {"atree", pageTree}},
         "```js\nsubtask(\"Fill in the name\", \"undefined\");\n```",
         [](const json& r) { return stringAt(r, {"/text"_json_pointer}); },
         "subtask(\"Fill in the name\", \"undefined\");",
         {task, "subtask(request, returnType)"}},
        {"the step planner",
         "/hipaa-staging/v2/planner/system2",
         {{"goal", "orvane_system2_planner"},
          {"agentType", "S0_worker"},
          {"query", task},
          {"action_history", "Actions that I have taken in the past:\nopened the form"},
          {"curr_page_content", "<textfield id=3 title=\"Name\">"},
          {"images", {screenshot}},
          {"session_id", "s-9"}},
         "```js\nclick(3);\ntype(\"Ada Lovelace\");\n```",
         [](const json& r) -> std::optional<std::string> {
             // Here the client chooses the session: the id it sent, s-9, has to come back
             // unchanged, unlike the fast planner's, which is new for each message.
             if (r.value("session_id", "") != "s-9")
                 return std::nullopt;
             return stringAt(r, {"/text"_json_pointer});
         },
         "click(3);",
         {task, "<textfield id=3 title=\"Name\">", "opened the form", "click(N)"},
         true},
        {"the subtask planner",
         "/v2/planner/system2",
         {{"goal", "orvane1_subtask_plan"},
          {"query", "Read the price"},
          {"curr_page_content", "<p id=7>$12.99</p>"},
          {"return_type", "string"}},
         "```js\nreturn \"$12.99\";\n```",
         [](const json& r) { return stringAt(r, {"/text"_json_pointer}); },
         "return \"$12.99\";",
         {"Read the price", "$12.99", "Return type: string"}},
        {"the desktop planner",
         "/hipaa-staging/v1/planner/desktop",
         {{"purpose", "get_flat_plan"},
          {"query", "Press the button once"},
          {"return_type", ""},
          {"top_level_plan_code", ""},
          {"action_history", "Actions that I have taken in the past:\n<step 1>opened the window</step 1>"},
          {"atree", "[4] button Press Me"},
          {"focused_element_description", "[2] text field Name"},
          {"frontmost_app_name", "Fixture"},
          {"screenshot_full", screenshot},
          {"screenshot_full_SoM", screenshot},
          {"url", ""},
          {"enable_knowledge_retrieval", true},
          {"model", "vertex-gemini-2.5-flash"},
          {"thinking_budget", 0},
          {"local_date_time", "2026-12-16T23:00:00Z"}},
         "<explanation>\nPress the button.\n</explanation>\n```javascript\nclick({id: 4});\nreturn "
         "\"pressed\";\n```",
         [](const json& r) { return stringAt(r, {"/candidates/0/content/parts/0/text"_json_pointer}); },
         "```javascript\nclick({id: 4});\nreturn \"pressed\";\n```",
         {"Press the button once", "[4] button Press Me", "[2] text field Name", "Front application: Fixture",
          "<step 1>opened the window", "2026-12-16T23:00:00Z", "click({id: N})"},
         true},
        {"the test planner",
         "/v1/test_planner",
         {{"goal", "orvane_system1_planner"},
          {"model", "gpt-4o"},
          {"messages", {{{"role", "user"}, {"content", task}}}},
          {"user_input", task},
          {"previous_session_id", ""}},
         answerProgram,
         [](const json& r) -> std::optional<std::string> {
             // This client reads the key as sessionid, without the underscore the other planners'
             // replies use.
             if (!r.contains("sessionid"))
                 return std::nullopt;
             return stringAt(r, {"/choices/0/message/content"_json_pointer});
         },
         "type(\"Ada Lovelace\");",
         {task}},
        {"the verifier",
         "/hipaa-production/v1/subtask_planner",
         {{"model", "vertex-gemini-2.0-flash"},
          {"purpose", "verify_system1_task"},
          {"query", task},
          {"atree", pageTree},
          {"planner_code", "click(\"Submit\");"},
          {"image_base64", {screenshot, screenshot}},
          {"return_value", nullptr},
          {"agentType", "S1_verifier"}},
         verdict,
         [](const json& r) { return stringAt(r, {"/candidates/0/content/parts/0/text"_json_pointer}); },
         "<conclusion>\nsuccess\n</conclusion>",
         {task, pageTree, "click(\"Submit\");", "<conclusion>"},
         true},
        {"chat completions, OpenAI form",
         "/v1/chat/completions",
         {{"goal", "orvane_system2_planner"},
          {"model", "claude-3-5-sonnet"},
          {"temperature", 0},
          {"messages",
           {{{"role", "user"},
             {"content",
              {{{"type", "text"}, {"text", "What is on the page?"}},
               {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,iVBORw0KGgo"}}}}}}}}},
          {"liteLLM", true}},
         "A form.",
         [](const json& r) { return stringAt(r, {"/choices/0/message/content"_json_pointer}); },
         "A form.",
         {"What is on the page?"},
         true},
        {"chat completions, role and text form",
         "//chatCompletion-staging//v1/chat/completions",
         {{"goal", "controller_ask"},
          {"model", "claude-3-5-sonnet"},
          {"temperature", 0.7},
          {"stream", false},
          {"messages",
           {{{"role", "assistant"}, {"content", "You help."}}, {{"role", "user"}, {"content", "Hi?"}}}},
          {"agentType", ""}},
         "Hello.",
         [](const json& r) -> std::optional<std::string> {
             // The message type and the token count are checked besides the text, since a client
             // of this form reads a reply that has both.
             if (r.value("type", "") != "message" || !r.contains("/usage/input_tokens"_json_pointer))
                 return std::nullopt;
             return stringAt(r, {"/content/0/text"_json_pointer});
         },
         "Hello.",
         {"You help.", "Hi?"}},
        {"the language service",
         "/Language-service-with-streaming/language_service_3",
         {{"goal", "controller_ask"},
          {"user_id", ""},
          {"model", "gemini/gemini-2.0-flash"},
          {"model_api_key", "AIza-not-used"},
          {"temperature", 0.7},
          {"stream", false},
          {"messages",
           {{{"role", "system"}, {"content", "Be brief."}}, {{"role", "user"}, {"content", "Why?"}}}}},
         "Because.",
         [](const json& r) { return stringAt(r, {"/choices/0/message/content"_json_pointer}); },
         "Because.",
         {"Be brief.", "Why?"},
         false,
         400},
    };
    return cases;
}

class ModelRoutesTest : public ::testing::Test {
protected:
    // source_ is built from model_, which works because members are initialized in the order they
    // are declared, and model_ is declared first.
    ModelRoutesTest() : source_(ModelSource::fixed(model_)), prompts_(PromptLibrary::defaultFolder()) {
        // Only u1 has saved knowledge. The first row of the table is sent by that user and expects
        // the sentence both in the prompt and in the reply.
        ModelRoutesServices services{*source_, prompts_, [](const std::string& user, const std::string&) {
                                         return user == "u1" ? std::vector<std::string>{"Ada is a name"}
                                                             : std::vector<std::string>{};
                                     }};
        // Set before addModelRoutes, which takes the services by value: a callback assigned
        // afterwards would not reach the routes.
        services.recordPlan = [this](const PlannedRun& run) { plans_.push_back(run); };
        addModelRoutes(table_, services);
    }

    // Sends the request straight into the table, with no server or socket between, so the reply
    // and the model's recorded requests can be looked at as soon as it returns.
    Reply post(const std::string& path, const json& body) {
        Request request;
        request.method = "POST";
        request.path = path;
        request.headers["content-type"] = "application/json";
        request.body = body.dump();
        return table_.dispatch(std::move(request));
    }

    // Shared with source_, so the tests can script the model and read its requests while the
    // routes use it.
    std::shared_ptr<FakeModel> model_ = std::make_shared<FakeModel>();
    // Filled by the recordPlan callback, in the order the plans are made. A later plan may move
    // the earlier ones, so references into it do not last.
    std::vector<PlannedRun> plans_;
    std::unique_ptr<ModelSource> source_;
    PromptLibrary prompts_;
    // Declared last and so destroyed first, while the source and the prompts that its handlers
    // refer to still exist.
    RouteTable table_;
};

TEST_F(ModelRoutesTest, AGoodAnswerGivesTheReplyTheClientReads) {
    for (const auto& c : routeCases()) {
        // Names the row in the message of a failure inside this turn of the loop, since the rows
        // share the same assertions.
        SCOPED_TRACE(c.name);
        // Besides scripting the answer this drops the previous row's requests, which the count of
        // one below depends on.
        model_->answer(c.goodAnswer);
        const Reply reply = post(c.path, c.body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const json body = json::parse(reply.body);
        const auto text = c.read(body);
        ASSERT_TRUE(text) << reply.body;
        EXPECT_NE(text->find(c.expectedInReply), std::string::npos) << *text;

        const auto requests = model_->requests();
        // One good answer must cost one request. A second would mean the route asked again
        // although the model had not refused.
        ASSERT_EQ(requests.size(), 1u);
        const std::string prompt = promptOf(requests.front());
        for (const auto& part : c.inPrompt)
            EXPECT_NE(prompt.find(part), std::string::npos) << part << " is not in:\n" << prompt;
        // Images travel with the user message, which is the last one, and having any turns its
        // content from a text into parts.
        const auto& last = requests.front().messages.back();
        EXPECT_EQ(last.parts.has_value(), c.withImage);
    }
}

// status is what the routes answer for this failure. Only the model that is not set up can differ
// by route, and then the row's noModelStatus counts instead.
struct FailureCase {
    const char* name;
    std::expected<std::string, ModelError> answer;
    int status;
};

TEST_F(ModelRoutesTest, AFailedModelGivesTheErrorReplyAndNeverA200) {
    // One entry for each way of failing that gets its own expectation. The two refusals differ
    // only in the server's status: 401 comes out as 502, while 429 is passed on.
    const FailureCase failures[] = {
        {"refused", std::unexpected(ModelError{Kind::refused, "the model refused (HTTP 401): bad key", 401}),
         502},
        {"rate-limited", std::unexpected(ModelError{Kind::refused, "slow down", 429}), 429},
        {"malformed", std::unexpected(ModelError{Kind::malformed, "not a chat completion"}), 502},
        {"empty", std::unexpected(ModelError{Kind::empty, "no text"}), 502},
        {"endless", std::unexpected(ModelError{Kind::tooLong, "ran past 65536 bytes"}), 502},
        {"unreachable", std::unexpected(ModelError{Kind::transport, "timed out"}), 504},
        {"not set up", std::unexpected(ModelError{Kind::notConfigured, noModelMessage}), 503},
    };
    // Ten routes times seven failures gives 70 combinations, each with a freshly scripted model.
    for (const auto& c : routeCases())
        for (const auto& failure : failures) {
            SCOPED_TRACE(std::string(c.name) + ", " + failure.name);
            model_->answer(failure.answer);
            const Reply reply = post(c.path, c.body);
            // For the language service without a model, expected is 400 while failure.status is
            // 503. The two differ, so the failure fields are not looked at for that one
            // combination. Everywhere else they are equal and the fields are checked.
            const int expected =
                failure.answer.error().kind == Kind::notConfigured ? c.noModelStatus : failure.status;
            EXPECT_EQ(reply.status, expected);
            const json body = json::parse(reply.body);
            EXPECT_EQ(body.value("error", ""), failure.answer.error().message);
            // What failed travels beside the text, so that a client ends the task instead of asking again.
            if (expected == failure.status) {
                EXPECT_EQ(body.value(modelFailureField, ""), toString(failure.answer.error().kind));
                // The reply leaves the field out when the error has no HTTP status, and the
                // default of 0 then matches the error's own 0. For the refusals the field has to
                // be there, for example 401 beside a reply status of 502.
                EXPECT_EQ(body.value(modelStatusField, 0L), failure.answer.error().status);
            }
        }
}

TEST_F(ModelRoutesTest, ThePlannerRecordsEachProgramUnderTheSessionItAnswers) {
    model_->answer(answerProgram);
    const auto& fast = routeCases().front();
    const json reply = json::parse(post(fast.path, fast.body).body);
    // Asserted rather than expected, because the checks below index into plans_.
    ASSERT_EQ(plans_.size(), 1u);
    // The same id in the record and in the reply is what lets a later report about the run find
    // its program.
    EXPECT_EQ(plans_[0].sessionId, reply.value("session_id", ""));
    EXPECT_EQ(plans_[0].userId, "u1");
    // The recorded message is the userInput text. The query of this request ends in a newline and
    // would not compare equal.
    EXPECT_EQ(plans_[0].message, task);
    // The explanation and the code fence are gone here, although the reply's text keeps the fence.
    EXPECT_EQ(plans_[0].code, "click(\"Name\");\ntype(\"Ada Lovelace\");\nclick(\"Submit\");");
    EXPECT_EQ(plans_[0].agentType, "S0_planner");
    // A second message in the same tab is a session of its own (the first id is copied: recording the
    // second plan may move the first).
    const std::string firstSession = plans_[0].sessionId;
    // The request is the same, byte for byte, so only the route itself can have made the id
    // differ.
    EXPECT_NE(json::parse(post(fast.path, fast.body).body).value("session_id", ""), firstSession);
    // A message longer than the planner reads is kept as far as it reads it.
    json longMessage = fast.body;
    // 1 << 20 is 1,048,576 characters of one byte each. A cut at a character boundary can
    // therefore land exactly on the limit, with no bytes lost to a split character.
    longMessage["userInput"] = std::string(1 << 20, 'w');
    EXPECT_EQ(post(fast.path, longMessage).status, 200);
    // Compares for equality, so both a message kept whole and one cut too short would fail. This
    // holds only while the limit is not above the 1,048,576 bytes sent.
    EXPECT_EQ(plans_.back().message.size(), Store::maxRunMessageBytes);
}

TEST(ModelRoutesWithoutAModel, EveryRouteSaysWhatToSetUp) {
    // A real source over an empty configuration instead of the fake, so the error comes from the
    // source's own check for a model.
    ModelSource nothing{llm::Configuration()};
    PromptLibrary prompts(PromptLibrary::defaultFolder());
    RouteTable table;
    // The empty braces leave knowledge unset, and recordPlan is unset as well, so the routes have
    // to work without either callback.
    addModelRoutes(table, ModelRoutesServices{nothing, prompts, {}});
    for (const auto& c : routeCases()) {
        SCOPED_TRACE(c.name);
        Request request;
        request.method = "POST";
        request.path = c.path;
        request.body = c.body.dump();
        const Reply reply = table.dispatch(request);
        // The same expectation as for the scripted notConfigured error: 400 from the language
        // service and 503 from the others.
        EXPECT_EQ(reply.status, c.noModelStatus);
        EXPECT_EQ(json::parse(reply.body).value("error", ""), noModelMessage);
    }
}

TEST_F(ModelRoutesTest, AnAnswerWithoutWhatTheRouteNeedsIsAnError) {
    for (const auto& c : routeCases()) {
        // True for the three rows that hand the model's text on as it is, the two chat completions
        // and the language service. The planners and the verifier need a program or a verdict in
        // it.
        const bool relay = c.path.ends_with("completions") || c.path.ends_with("language_service_3");
        // The first answer is ordinary prose, and the second holds nothing but the model's
        // thinking, which leaves no text to pass on.
        for (const std::string answer : {"I'm sorry, I can't help with that.", "<think>\nhmm\n</think>"}) {
            SCOPED_TRACE(std::string(c.name) + ": " + answer);
            model_->answer(answer);
            const Reply reply = post(c.path, c.body);
            // An apology is a valid chat answer, so a relay returns it with 200. The thinking-only
            // answer is an error for the relays too and goes on to the checks below.
            if (relay && answer.starts_with("I'm")) {
                EXPECT_EQ(reply.status, 200);
                continue;
            }
            EXPECT_EQ(reply.status, 502) << reply.body;
            EXPECT_TRUE(json::parse(reply.body).contains("error"));
        }
    }
}

TEST_F(ModelRoutesTest, ABadRequestIsRefusedBeforeTheModelIsAsked) {
    for (const auto& c : routeCases()) {
        SCOPED_TRACE(c.name);
        // A good answer is scripted so that a route which did ask the model would not be rejected
        // for its answer, and the empty request list can only mean that it stopped before asking.
        model_->answer(c.goodAnswer);
        Request request;
        request.method = "POST";
        request.path = c.path;
        // An array that is never closed, so it fails as JSON before any member could be looked at.
        request.body = "[1, 2";
        EXPECT_EQ(table_.dispatch(request).status, 400);
        EXPECT_TRUE(model_->requests().empty());
    }
}

TEST_F(ModelRoutesTest, AStepPlannerOrSubtaskThatIsDoneSaysSo) {
    // stop() is the program by which the model says that nothing is left to do.
    model_->answer("<explanation>\nThe name is filled in.\n</explanation>\n```js\nstop()\n```");
    // The goal in the body, not the path, decides which planner answers: both requests below go to
    // the same address.
    const json subtask = {{"goal", "orvane1p5_subtask_plan"}, {"query", "Fill in the name"}};
    const json reply = json::parse(post("/v2/planner/system2", subtask).body);
    // For a subtask the stop() program is dropped and only the explanation comes back.
    EXPECT_EQ(reply.value("text", ""), "<explanation>\nThe name is filled in.\n</explanation>");
    const json step = {{"goal", "orvane_system2_planner"}, {"query", task}};
    // The step planner's reply keeps the stop() call for its client to act on.
    EXPECT_NE(json::parse(post("/v2/planner/system2", step).body).value("text", "").find("stop()"),
              std::string::npos);
}

TEST_F(ModelRoutesTest, AModelThatTakesNoImagesIsAskedAgainWithout) {
    auto refusing = std::make_shared<FakeModel>();
    // Status 400 is what marks the refusal as one of the request itself, the condition for trying
    // without images. A 401 or 429 would not be a reason to.
    refusing->answer(std::unexpected(ModelError{Kind::refused, "image input is not supported", 400}));
    // The second request (without images) gets the same refusal: the route answers its error.
    auto source = ModelSource::fixed(refusing);
    PromptLibrary prompts(PromptLibrary::defaultFolder());
    RouteTable table;
    addModelRoutes(table, ModelRoutesServices{*source, prompts, {}});
    Request request;
    request.method = "POST";
    request.path = "/v2/planner";
    request.body = json{{"userInput", task}, {"image", screenshot}}.dump();
    // The second refusal is final: its 400 is not passed on but becomes 502, like the other
    // refusals except 429.
    EXPECT_EQ(table.dispatch(request).status, 502);
    const auto requests = refusing->requests();
    // Exactly two, so the retry happens once and does not repeat while the refusal stays the same.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].messages.back().parts.has_value());
    // With the images gone the user message goes back to being a plain text, and the task in it
    // must still be there.
    EXPECT_FALSE(requests[1].messages.back().parts.has_value());
    EXPECT_NE(promptOf(requests[1]).find(task), std::string::npos);
}

// Collects what a streamed reply writes.
class CollectingWriter : public StreamWriter {
public:
    bool write(std::string_view piece) override {
        // Stores a copy, since the view may point into a buffer that is reused once the call
        // returns.
        pieces.emplace_back(piece);
        return true;
    }
    std::vector<std::string> pieces;
};

// Streams its answer in three pieces, or fails before the first.
class StreamingModel : public FakeModel {
public:
    std::expected<std::string, ModelError> stream(const ModelRequest& request,
                                                  const std::function<void(const std::string&)>& onPiece,
                                                  const platform::CancellationToken& token) override {
        // complete() records the request and supplies the scripted result, so requests() and
        // answer() work for streamed calls as well.
        auto answer = complete(request, token);
        if (!answer)
            return answer;
        // The pieces are fixed and do not follow the scripted answer. They join to "Because.", so
        // a test has to script that text for the two to agree.
        for (const char* piece : {"Be", "cause", "."})
            onPiece(piece);
        return answer;
    }
};

TEST_F(ModelRoutesTest, TheStreamedLanguageServiceWritesTheAnswerAsItComes) {
    auto streaming = std::make_shared<StreamingModel>();
    auto source = ModelSource::fixed(streaming);
    RouteTable table;
    addModelRoutes(table, ModelRoutesServices{*source, prompts_, {}});
    // A copy of the last row's body, since the shared rows are const and must stay as they are for
    // the other tests.
    json body = routeCases().back().body;
    body["stream"] = true;
    body["api_base"] = "";
    Request request;
    request.method = "POST";
    // The root path this time, while the row in the table goes through a prefix.
    request.path = "/language_service_3";
    request.body = body.dump();

    streaming->answer(std::string("Because."));
    Reply reply = table.dispatch(request);
    ASSERT_EQ(reply.status, 200);
    // A streamed reply carries a function instead of a finished body. Nothing reaches the writer
    // until that function is called.
    ASSERT_TRUE(reply.stream);
    CollectingWriter writer;
    reply.stream(writer);
    // The pieces are compared one by one. A route that gathered the answer first would write a
    // single "Because." and fail here, although the joined text is the same.
    EXPECT_EQ(writer.pieces, (std::vector<std::string>{"Be", "cause", "."}));

    // The model now fails before its first piece.
    streaming->answer(std::unexpected(ModelError{Kind::refused, "slow down", 429}));
    reply = table.dispatch(request);
    // The status is already 429 when dispatch returns, so the route must learn of the failure
    // before it commits to a stream, because a status cannot be changed once text has been sent.
    EXPECT_EQ(reply.status, 429);
    EXPECT_FALSE(reply.stream);
}

// The language service's client sends only user and assistant turns: its instructions come as the
// assistant turns before the first user turn, and the model must read them as the system turn.
TEST_F(ModelRoutesTest, TheLanguageServiceGivesTheModelTheLeadingTurnsAsInstructions) {
    using llm::openai::Role;
    struct Case {
        const char* name;
        json messages;
        // The turns the model must receive, in order, each as its role and its whole text.
        std::vector<std::pair<Role, std::string>> toModel;
    };
    const auto turn = [](const char* role, const char* content) {
        return json{{"role", role}, {"content", content}};
    };
    // The first three conversations have turns before the first user turn and change. The last
    // two, one starting with the user and one without a user turn, must pass through as they are.
    const std::vector<Case> cases = {
        {"one instruction before the question",
         json::array({turn("assistant", "Answer from the page."), turn("user", "What is on sale?")}),
         {{Role::system, "Answer from the page."}, {Role::user, "What is on sale?"}}},
        {"several instructions joined, later answers kept",
         json::array({turn("assistant", "Answer from the page."), turn("assistant", "Be brief."),
                      turn("user", "What is on sale?"), turn("assistant", "Pears."), turn("user", "Price?")}),
         {{Role::system, "Answer from the page.\n\nBe brief."},
          {Role::user, "What is on sale?"},
          {Role::assistant, "Pears."},
          {Role::user, "Price?"}}},
        {"a system turn already first joins them",
         json::array({turn("system", "You help."), turn("assistant", "Be brief."), turn("user", "Why?")}),
         {{Role::system, "You help.\n\nBe brief."}, {Role::user, "Why?"}}},
        {"a conversation that starts with the user is unchanged",
         json::array({turn("user", "Hi"), turn("assistant", "Hello."), turn("user", "Why?")}),
         {{Role::user, "Hi"}, {Role::assistant, "Hello."}, {Role::user, "Why?"}}},
        {"no user turn at all is unchanged",
         json::array({turn("assistant", "Answer from the page.")}),
         {{Role::assistant, "Answer from the page."}}},
    };
    for (const auto& c : cases) {
        model_->answer(std::string("Because."));
        const Reply reply =
            post("/language_service_3", {{"goal", "controller_ask"}, {"messages", c.messages}});
        ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body;
        const auto requests = model_->requests();
        // Asserted because front() is taken from the list right below.
        ASSERT_EQ(requests.size(), 1u) << c.name;
        std::vector<std::pair<Role, std::string>> sent;
        for (const auto& message : requests.front().messages)
            sent.emplace_back(message.role, textOf(message));
        // Comparing the whole list catches a lost, added or reordered turn as well as a wrong
        // role. In the second case five turns go in and four come out, as the two instructions
        // become one.
        EXPECT_EQ(sent, c.toModel) << c.name;
    }
}

// What an agent is doing, reworded for the chat, is the back end's own sentence: the model is not asked,
// plain or streamed, whichever prefix the client uses.
TEST_F(ModelRoutesTest, ARewordingOfWhatTheAgentDoesNeverAsksTheModel) {
    // The action to reword follows the word "Action:" at the end of a fixed request, and "wait for
    // page to load" has to come back as a sentence.
    const json messages = {
        {{"role", "user"},
         {"content", "paraphrase this action, be simple concise, straightforward, and easy to "
                     "understand. Action: wait for page to load"}}};
    for (const std::string path :
         {"/language_service_3", "/Language-service-with-streaming/language_service_3"})
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(path + (streamed ? " streamed" : " plain"));
            const Reply reply = post(path, {{"goal", "rephrase_plan"},
                                            {"model", "gpt-4o-mini"},
                                            {"stream", streamed},
                                            {"messages", messages}});
            ASSERT_EQ(reply.status, 200) << reply.body;
            // Empty even when a stream was asked for: the sentence is complete from the start, so
            // it is sent as an ordinary body.
            EXPECT_FALSE(reply.stream);
            // The streamed form is the bare text, while the plain form wraps it in a chat
            // completion. value_or turns a missing text into an empty one, which then fails the
            // comparison.
            const std::string text =
                streamed ? reply.body
                         : stringAt(json::parse(reply.body), {"/choices/0/message/content"_json_pointer})
                               .value_or("");
            EXPECT_EQ(text, "Waiting for the page to load.");
        }
    // Checked once after the loop. No answer() call clears the list in between, so it covers all
    // four combinations of path and mode.
    EXPECT_TRUE(model_->requests().empty());
}

TEST_F(ModelRoutesTest, TheComputerUseRequestGetsAnErrorTheAgentShows) {
    // Sent to the prefix itself, with no route name after it.
    const Reply reply = post("/Language-service-with-streaming", {{"goal", "anthropic_computer_use"}});
    EXPECT_EQ(reply.status, 501);
    EXPECT_FALSE(json::parse(reply.body).value("error", "").empty());
    // The route declines on the goal alone, so no model request is spent on it.
    EXPECT_TRUE(model_->requests().empty());
}

TEST(ModelRoutesOverHttp, ThePlannerAsksTheConfiguredEndpointWithOurPrompt) {
    // Here the real model client talks HTTP to a stub server, so the test covers the path from
    // configuration to wire format that the fake model skips.
    kv::test::StubServer stub;
    // A minimal chat completion in the form an OpenAI-compatible server sends, with the program as
    // its only choice.
    const json completion = {{"id", "c1"},
                             {"object", "chat.completion"},
                             {"created", 1},
                             {"model", "local-model"},
                             {"choices",
                              {{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", answerProgram}}},
                                {"finish_reason", "stop"}}}}};
    stub.setScenario(
        {{"routes",
          {{{"method", "POST"}, {"path", "/v1/chat/completions"}, {"replies", {{{"json", completion}}}}}}}});
    // The configured endpoint ends in /v1, and the stub serves /v1/chat/completions, so the client
    // has to append the rest of the path itself.
    ModelSource source(llm::Configuration(llm::fixedConfigurationSources(
        {{modelEndpointKey, stub.baseUrl() + "/v1"}, {modelNameKey, "local-model"}}, {})));
    PromptLibrary prompts(PromptLibrary::defaultFolder());
    RouteTable table;
    addModelRoutes(table, ModelRoutesServices{source, prompts, {}});
    Request request;
    request.method = "POST";
    request.path = "/v2/planner";
    request.body = json{{"goal", "orvane_system1_planner"}, {"userInput", task}, {"atree", pageTree}}.dump();

    const Reply reply = table.dispatch(request);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The program made it through the whole chain: out of the completion, through the planner and
    // into the reply.
    EXPECT_NE(json::parse(reply.body).value("text", "").find("type(\"Ada Lovelace\");"), std::string::npos);
    // at(0) throws when no request reached the stub, which fails the test instead of reading past
    // the end.
    const json sent = stub.requests().at(0)["json"];
    // The name comes from the configuration, as the planner's request names no model.
    EXPECT_EQ(sent["model"], "local-model");
    // Message 0 holds the instructions from the prompt file and message 1 the user's task. Both
    // are plain strings because no image was sent; with a list of parts, get would throw.
    EXPECT_NE(sent["messages"][0]["content"].get<std::string>().find("click(description)"),
              std::string::npos);
    EXPECT_NE(sent["messages"][1]["content"].get<std::string>().find(task), std::string::npos);
}

} // namespace
} // namespace kv::backend
