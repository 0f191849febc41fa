// The local back end's model routes answered through the route table, and their replies read by the
// clients' own decoders: the planners' reply rules, the test planner's and the subtask planner's
// provider formats for every model name the clients ask for, the verifier's tagged blocks and the
// chat completion of the relays.
#include "agent/Server/ModelResponses.h"
#include "app/agents/replies/ReplyText.h"
#include "app/services/ModelResponses.h"
#include "app/services/PlannerModel.h"
#include "app/services/server/PlanningOutput.h"
#include "app/services/server/ReplyFields.h"
#include "backend/model/ModelSource.h"
#include "backend/model/PromptLibrary.h"
#include "backend/routes/ModelReplies.h"
#include "backend/routes/ModelRoutes.h"
#include "llm/decode/ReplyJson.h"
#include "llm/openai/ChatTypes.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using nlohmann::json;

// A scripted model stands at the bottom of the real model routes, so a test fixes what the model
// says and checks what the clients make of it. Backend registers the routes over that model, and
// post dispatches a request straight through the route table, with no socket between. The reply's
// body then goes to the decoders of the app, agent and llm libraries. As the model gives the same
// answer to every request, differences between replies come from the routes and their formats.
class ScriptedModel : public backend::ModelClient {
public:
    explicit ScriptedModel(std::string answer) : answer_(std::move(answer)) {}
    std::string describe() const override { return "scripted"; }
    std::expected<std::string, backend::ModelError> complete(const backend::ModelRequest&,
                                                             const platform::CancellationToken&) override {
        return answer_;
    }

private:
    std::string answer_;
};

// Holds both parts the planner's readers split apart: the tagged explanation and the fenced code.
// Some checks want it whole, others only the text inside the tags or the fence.
const std::string program = "<explanation>\nI will send the form.\n</explanation>\n\n```javascript\n"
                            "click(\"Name\");\ntype(\"Ada Lovelace\");\nclick(\"Submit\");\n```";

struct Backend {
    explicit Backend(std::string answer)
        : source(backend::ModelSource::fixed(std::make_shared<ScriptedModel>(std::move(answer)))),
          prompts(backend::PromptLibrary::defaultFolder()) {
        // The table is a member, already constructed when this body runs, so the routes can be
        // added here.
        backend::addModelRoutes(table, backend::ModelRoutesServices{*source, prompts, {}});
    }
    // Sets only the method, path and body, so a route that came to need a header or a query would
    // have to be given it here.
    backend::Reply post(const std::string& path, const json& body) {
        backend::Request request;
        request.method = "POST";
        request.path = path;
        request.body = body.dump();
        return table.dispatch(std::move(request));
    }
    // Wraps the reply as the HTTP response a client would have received, which lets plannerReply
    // read it as a finished transfer.
    app::Transfer transfer(const std::string& path, const json& body) {
        const auto reply = post(path, body);
        return llm::net::HttpResponse{reply.status, reply.contentType, reply.body};
    }

    // Order matters: members are destroyed in reverse, so the table goes before the prompts and
    // the source that its routes were given.
    std::unique_ptr<backend::ModelSource> source;
    backend::PromptLibrary prompts;
    backend::RouteTable table;
};

TEST(BackendReplies, ThePlannersRepliesReadAsAProgramAndASession) {
    Backend local(program);
    // Both planner paths get the same answer and must read alike; each is paired with the endpoint
    // value its client passes to the decoder.
    for (auto [path, endpoint] : {std::pair{"/v2/planner", app::PlannerEndpoint::planner},
                                  std::pair{"/v2/planner/system2", app::PlannerEndpoint::system2Planner}}) {
        SCOPED_TRACE(path);
        auto output = app::plannerReply(
            local.transfer(path, {{"query", "Send the form"}, {"session_id", "s1"}}), endpoint);
        ASSERT_TRUE(output) << output.error().description();
        EXPECT_EQ(app::extractExplanation(output->code), "I will send the form.");
        // The fence lines, the language word and the newline before the closing fence are gone,
        // while the newlines between the three statements stay.
        EXPECT_EQ(app::extractCodeBlocks(output->code),
                  std::vector<std::string>{"click(\"Name\");\ntype(\"Ada Lovelace\");\nclick(\"Submit\");"});
        EXPECT_FALSE(output->sessionId.empty());
    }
    // Plain prose with no code block must come out as an error, not as an empty program.
    Backend refusing("I will not do that.");
    auto refused =
        app::plannerReply(refusing.transfer("/v2/planner", {{"query", "x"}}), app::PlannerEndpoint::planner);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().description().find("could not be used"), std::string::npos);
}

TEST(BackendReplies, EveryModelNameReadsTheProviderReply) {
    Backend local(program);
    // Walks the enum's own table of names, so a planner model added there is tested here without a
    // change.
    for (const auto& [model, raw] : app::RawValues<app::PlannerModel>::rows) {
        if (raw == "None")
            continue;
        const std::string name(raw);
        SCOPED_TRACE(name);
        const auto test = local.post("/v1/test_planner", {{"model", name}, {"user_input", "Send the form"}});
        auto output = app::parsePlannerOutput(test.body, raw);
        ASSERT_TRUE(output);
        // Unlike the planner replies above, this one is compared whole, with the explanation and
        // the fence still in the code.
        EXPECT_EQ(output->code, program);
        EXPECT_NE(output->sessionId, "no_session_id_found");

        // The subtask planner's readers know no format for "jsplan", a planner-only name.
        if (name == "jsplan")
            continue;
        // Builds the provider's format directly, without a route, and gives one body to both
        // libraries' readers, which must agree on it.
        const std::string body = backend::providerReply("the text", name).dump();
        EXPECT_EQ(app::ModelResponses::extractText(body, name), "the text");
        EXPECT_EQ(agent::ModelResponses::extractText(body, name), "the text");
    }
    // The names only the agent library asks for.
    for (const std::string name : {"gemini-exp-1206", "vertex-gemini-2.5-flash", "gemini-2.0-flash-thinking"})
        EXPECT_EQ(agent::ModelResponses::extractText(backend::providerReply("t", name).dump(), name), "t")
            << name;
}

TEST(BackendReplies, TheVerdictReadsAsTheVerifierReadsIt) {
    // The model answers in loose prose with no conclusion or explanation tags, yet the verifier
    // reads tagged blocks. On the way "Conclusion: SUCCESS" has to become a conclusion block that
    // reads as lower-case "success".
    Backend local("<think>\nLooks done.\n</think>\nThe name is in the field.\n\nConclusion: SUCCESS");
    const auto reply = local.post(
        "/v1/subtask_planner",
        {{"model", "gemini-2.0-flash"}, {"purpose", "verify_system1_task"}, {"query", "Send the form"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto text = app::ModelResponses::extractText(reply.body, "gemini-2.0-flash");
    ASSERT_TRUE(text);
    EXPECT_EQ(app::extractTaggedBlock("conclusion", *text), "success");
    // Searches for the sentence instead of comparing the whole block, so other text may stand
    // around it. A missing block turns into an empty string, where the search finds nothing and
    // the check fails.
    EXPECT_NE(app::extractTaggedBlock("explanation", *text).value_or("").find("The name is in the field."),
              std::string::npos);
}

TEST(BackendReplies, TheRelaysAnswerTheChatCompletionTheirClientsDecode) {
    Backend local("Hello there.");
    // The outer braces make an array and the inner ones a single object with a role and a content,
    // so this is a list of one message.
    const json messages = {{{"role", "user"}, {"content", "Hi"}}};
    // Two relays with different request fields and different readers: this one's reply goes to the
    // app's firstChoiceContent, the next one's to the llm library's chat decoder. Both must give
    // back the model's text unchanged.
    const auto lite = local.post("/v1/chat/completions",
                                 {{"model", "claude-3-5-sonnet"}, {"messages", messages}, {"liteLLM", true}});
    EXPECT_EQ(app::firstChoiceContent(json::parse(lite.body)), "Hello there.");
    const auto service =
        local.post("/language_service_3",
                   {{"model", "gemini/gemini-2.0-flash"}, {"messages", messages}, {"stream", false}});
    auto decoded = llm::openai::chatResultFromJson(json::parse(service.body));
    ASSERT_TRUE(decoded) << decoded.error();
    // at(0) throws on an empty list of choices, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(decoded->choices.at(0).message.text, "Hello there.");
}

} // namespace
} // namespace kv
