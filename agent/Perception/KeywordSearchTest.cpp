#include "agent/Perception/KeywordSearch.h"

#include "llm/Log.h"
#include "llm/testing/StubConfig.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using nlohmann::json;

json keywordReply(const std::string& content) {
    return {{"status", 200},
            {"json",
             {{"id", "c1"},
              {"object", "chat.completion"},
              {"created", 1},
              {"model", "meta-llama/Llama-3-70b-chat-hf"},
              {"choices",
               {{{"index", 0},
                 {"message", {{"role", "assistant"}, {"content", content}}},
                 {"finish_reason", "stop"}}}},
              {"usage", {{"prompt_tokens", 200}, {"completion_tokens", 9}, {"total_tokens", 209}}}}}};
}

TEST(StateTokenize, SendsTheInstructionAndSentenceAndReturnsTheReplyOrNothing) {
    struct Case {
        const char* name;
        json reply;
        std::string expected;
    };
    const Case cases[] = {
        {"reply", keywordReply("[tab, window, far-left]"), "[tab, window, far-left]"},
        {"server error", {{"status", 500}, {"json", {{"error", {{"message", "boom"}}}}}}, ""},
        {"dropped connection", {{"drop", "before_headers"}}, ""},
        {"reply that is not JSON", {{"status", 200}, {"body", "{\"choices\": ["}}, ""},
    };
    const std::string sentence = "chrome tab to the far left of window";
    for (const auto& c : cases) {
        kv::test::StubServer stub;
        const llm::ModelFactory models(llm::testing::stubConfiguration(stub.port()));
        stub.setScenario(
            {{"routes", {{{"method", "POST"}, {"path_prefix", "/"}, {"replies", json::array({c.reply})}}}}});
        llm::ScopedLogCapture log;

        EXPECT_EQ(stateTokenize(sentence, models), c.expected) << c.name;

        const json requests = stub.requests();
        ASSERT_GE(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0]["method"], "POST") << c.name;
        EXPECT_EQ(requests[0]["path"], "/v1/chat/completions") << c.name;
        EXPECT_EQ(requests[0]["json"],
                  json({{"messages", {{{"role", "user"}, {"content", relationInstruction() + sentence}}}},
                        {"model", "meta-llama/Llama-3-70b-chat-hf"}}))
            << c.name;
        EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer esecret-test-anyscale") << c.name;
    }
}

} // namespace
} // namespace kv::agent
