// The chat line a run ends with when the model failed, from the back end's error reply: it says the
// model could not be asked only when it was not, never when the model answered with something that
// could not be used.

#include "app/agents/system1/AgentChatItems.h"
#include "app/services/server/ModelFailureReply.h"
#include "backend/routes/ModelReplies.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::app {
namespace {

using backend::ModelError;

struct Case {
    const char* name;
    backend::Reply reply;
    std::string expected;
};

TEST(AgentChatItemsTest, AModelFailureSaysWhetherTheModelWasAsked) {
    const std::string check = " Check the model in Settings \u2192 Model.";
    const Case cases[] = {
        {"refused",
         backend::modelErrorReply(
             {ModelError::Kind::refused, "m refused the request (HTTP 401): Bad key.", 401}),
         "The task stopped: the model could not be asked. m refused the request (HTTP 401): Bad key." +
             check},
        {"unreachable", backend::modelErrorReply({ModelError::Kind::transport, "Could not reach m: timeout"}),
         "The task stopped: the model could not be asked. Could not reach m: timeout" + check},
        {"no program in the answer", backend::unusableAnswerReply("it held no program"),
         "The task stopped: The model's answer could not be used: it held no program." + check},
        {"empty answer", backend::modelErrorReply({ModelError::Kind::empty, "m answered without any text."}),
         "The task stopped: m answered without any text." + check},
        {"unreadable answer",
         backend::modelErrorReply({ModelError::Kind::malformed, "The reply of m could not be read."}),
         "The task stopped: The reply of m could not be read." + check},
    };
    for (const auto& [name, reply, expected] : cases) {
        SCOPED_TRACE(name);
        const auto failure = modelFailureOf(nlohmann::json::parse(reply.body));
        ASSERT_TRUE(failure);
        EXPECT_EQ(modelFailureItem(*failure).message, expected);
    }
}

} // namespace
} // namespace kv::app
