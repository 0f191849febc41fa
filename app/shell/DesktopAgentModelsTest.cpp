// The graph-search agent's models as the program makes them (the maker the shared desktop agent
// installs), with only Settings → Model set up and the loopback stub as the user's endpoint: a
// conversation reaches the endpoint under its path prefix with the user's model name and key; the
// lookups embed with the endpoint's embedding model, or, where the endpoint has none, with the local
// embedding, which the log says once. Without a model of the user's, the configured models answer.

#include "app/shell/DesktopAgentModels.h"

#include "agent/Orchestration/HashingSentenceEmbedding.h"
#include "app/services/Logger.h"
#include "llm/testing/StubReplies.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using nlohmann::json;

// The same constant is handed to the configuration as a secret and expected in the authorization
// headers, so both sides change together.
constexpr const char* userKey = "sk-users-own-key-0123456789";

json chatReply(const std::string& content) {
    return llm::testing::chatReply(content, "users-model");
}

json embeddingReply() {
    return llm::testing::embeddingsReply("users-embedder");
}

// Extra settings come in through the second parameter. The key goes in separately, in the second
// map given to fixedConfigurationSources, not among the settings.
llm::Configuration userModelAt(const kv::test::StubServer& stub,
                               std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string> settings = {{"backend.model.endpoint", stub.baseUrl() + "/gateway/v1"},
                                                   {"backend.model.name", "users-model"}};
    // std::map::merge keeps entries that already exist, so a caller can add a setting such as the
    // embedding name but cannot replace the endpoint or the model name set above.
    settings.merge(more);
    return llm::Configuration(
        llm::fixedConfigurationSources(std::move(settings), {{"backend.model.apiKey", userKey}}));
}

// Stands for the models made from the agent's configuration.
agent::GraphSearchModels configuredModels() {
    // Both members ignore what they are asked and return fixed answers. The one-element vector 9.0
    // differs from the stub's three values, so a test can tell which model answered.
    agent::GraphSearchModels models;
    models.conversation = [](const std::string& prompt) {
        return agent::LMMAgent(
            [](const agent::LMMAgent::Messages&) -> llm::LLMResult<std::string> {
                return "configured model";
            },
            prompt);
    };
    models.embed = [](const std::string&) -> std::expected<std::vector<float>, std::string> {
        return std::vector<float>{9.0f};
    };
    return models;
}

// Compares the whole path, so a request sent without the /gateway prefix is not found and the
// count checks fail.
std::vector<json> requestsTo(const kv::test::StubServer& stub, const std::string& path) {
    std::vector<json> found;
    for (const auto& request : stub.requests())
        if (request.value("path", "") == path)
            found.push_back(request);
    return found;
}

TEST(DesktopAgentModels, AConversationAsksTheUsersEndpointWithItsModelAndKey) {
    kv::test::StubServer stub;
    stub.setScenario({{"routes",
                       {{{"method", "POST"},
                         {"path", "/gateway/v1/chat/completions"},
                         {"replies", {chatReply("Plan: open the menu")}}}}}});
    // userGraphSearchModels returns a function. Calling it with the configured models gives the
    // set to use, which is how one test can see them replaced and another see them kept.
    const auto models = userGraphSearchModels(userModelAt(stub), {})(configuredModels());

    agent::LMMAgent conversation = models.conversation("You plan desktop tasks.");
    conversation.addMessage(llm::openai::Role::user, "Press the button once");
    // The user's turn was already added with addMessage, so no further message is passed here.
    auto reply = conversation.getResponse(std::nullopt, {});

    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, "Plan: open the menu");
    const auto chats = requestsTo(stub, "/gateway/v1/chat/completions");
    // Stops the test on a wrong count, because the checks below index the first request.
    ASSERT_EQ(chats.size(), 1u) << stub.requests().dump(1);
    EXPECT_EQ(chats[0]["json"].value("model", ""), "users-model");
    EXPECT_EQ(chats[0]["headers"].value("authorization", ""), std::string("Bearer ") + userKey);
    // Searches the raw body, so the check does not depend on where the prompt and the user's turn
    // stand in the message list.
    EXPECT_NE(chats[0].value("body", "").find("You plan desktop tasks."), std::string::npos);
    EXPECT_NE(chats[0].value("body", "").find("Press the button once"), std::string::npos);
}

TEST(DesktopAgentModels, WithoutAModelOfTheUsersTheConfiguredModelsAnswer) {
    const llm::Configuration none(llm::fixedConfigurationSources({}, {}));
    const auto models = userGraphSearchModels(none, {})(configuredModels());
    agent::LMMAgent conversation = models.conversation("You plan desktop tasks.");
    // A failed reply becomes an empty string, which fails the comparison instead of being
    // dereferenced.
    EXPECT_EQ(conversation.getResponse("Hello", {}).value_or(""), "configured model");
    EXPECT_EQ(models.embed("anything"), std::vector<float>{9.0f});
}

TEST(DesktopAgentModels, LookupsEmbedWithTheEndpointsModelOrElseLocallyAndSaySo) {
    const agent::ScopedEnglishEmbedding local(std::make_shared<agent::HashingSentenceEmbedding>());
    const std::string text = "the Press Me button";
    // Computed by a second embedding object, so the comparison below relies on hashing giving the
    // same vector for the same text.
    const auto localVector = agent::toFloats(*agent::HashingSentenceEmbedding().vector(text));
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        json routes;
        std::vector<float> expected;
        // Without a backend.model.embeddingName setting, the embeddings request carries the
        // conversation model's name, users-model.
        std::string askedModel;
        // Decides two expectations for the two lookups: true means one request and one log line,
        // false means two requests and no such line.
        bool saysLocal;
    };
    // The last two cases fail differently, one with no route and one with a status 400 reply, yet
    // must end in the same fallback. In the first case the single listed reply has to serve both
    // lookups.
    const std::vector<Case> cases = {
        {"endpoint with an embedding model",
         {{"backend.model.embeddingName", "users-embedder"}},
         {{{"method", "POST"}, {"path", "/gateway/v1/embeddings"}, {"replies", {embeddingReply()}}}},
         {0.25f, 0.5f, 0.75f},
         "users-embedder",
         false},
        {"endpoint without embeddings (no route)", {}, json::array(), localVector, "users-model", true},
        {"endpoint refusing the model",
         {},
         {{{"method", "POST"},
           {"path", "/gateway/v1/embeddings"},
           {"replies",
            {{{"status", 400},
              {"json",
               {{"error", {{"message", "model does not support embeddings"}, {"type", "invalid"}}}}}}}}}},
         localVector,
         "users-model",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and log capture for each case keep the request and message counts from
        // carrying over.
        kv::test::StubServer stub;
        stub.setScenario({{"routes", c.routes}});
        ScopedLoggerCapture log;
        const auto models = userGraphSearchModels(userModelAt(stub, c.settings), {})(configuredModels());

        // The second lookup shows whether the outcome of the first is remembered: the vector must
        // be the same, while the request count tells the cases apart.
        for (int lookup = 0; lookup < 2; ++lookup) {
            auto vector = models.embed(text);
            ASSERT_TRUE(vector.has_value()) << vector.error();
            EXPECT_EQ(*vector, c.expected);
        }

        const auto asked = requestsTo(stub, "/gateway/v1/embeddings");
        // An endpoint found without embeddings is not asked again.
        ASSERT_EQ(asked.size(), c.saysLocal ? 1u : 2u) << stub.requests().dump(1);
        EXPECT_EQ(asked[0]["json"].value("model", ""), c.askedModel);
        EXPECT_EQ(asked[0]["headers"].value("authorization", ""), std::string("Bearer ") + userKey);
        // Counts lines holding both phrases, each match adding one. With two local lookups the
        // total must still be 1, so a message repeated per lookup fails.
        int said = 0;
        for (const auto& line : log.texts(LogLevel::info))
            said += line.find("gives no embeddings") != std::string::npos &&
                    line.find("local embedding (hashing)") != std::string::npos;
        EXPECT_EQ(said, c.saysLocal ? 1 : 0);
    }
}

} // namespace
} // namespace kv::app
