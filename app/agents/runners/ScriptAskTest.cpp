#include "app/agents/runners/ScriptAsk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

struct AskCase {
    const char* name;
    std::chrono::milliseconds timeout;
    // Gets the run's source (to stop it) and the question's token; empty: no chat at all.
    std::function<ServerResult<std::string>(platform::CancellationSource&,
                                            const platform::CancellationToken&)>
        answer;
    std::string scriptGets; // "answer: " and the script's text value, or "throws: " and the error
};

TEST(ScriptAskTest, WhatTheScriptGetsForEachWayAQuestionEnds) {
    const AskCase cases[] = {
        {"answered", 5s, [](auto&, auto&) { return ServerResult<std::string>("  two words\n"); },
         "answer: two words"},
        {"failed", 5s,
         [](auto&, auto&) { return ServerResult<std::string>(std::unexpected(LLMError::networkError())); },
         "throws: networkError"},
        // The user stops the run while the answer comes: the stopped agent must not act on it.
        {"stopped", 5s,
         [](platform::CancellationSource& run, auto&) {
             run.cancel();
             return ServerResult<std::string>("click the button");
         },
         "throws: Language server error."},
        // The time limit ends the question as well as the wait.
        {"timed out", 20ms,
         [](auto&, const platform::CancellationToken& question) {
             while (!question.isCancelled())
                 std::this_thread::sleep_for(1ms);
             return ServerResult<std::string>("late");
         },
         "throws: Language server error."},
        {"no chat", 5s, nullptr, "throws: Language server error."},
    };
    platform::BackgroundTasks tasks;
    for (const AskCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::CancellationSource run;
        ScriptChat chat;
        if (c.answer)
            chat = [&](const auto&, const platform::CancellationToken& token) {
                return c.answer(run, token);
            };
        const auto answer = askBeside(chat, {llm::openai::ChatMessage::user("q")},
                                      {tasks, platform::systemClock(), c.timeout, run.token(), "test ask"});
        const platform::NativeResult value = askAnswerValue(answer);
        // An answer is the script's value; anything else is thrown, never taken for an answer.
        const std::string got = !value            ? "throws: " + value.error().message
                                : value->string() ? "answer: " + *value->string()
                                                  : "(not text)";
        EXPECT_EQ(got, c.scriptGets);
        tasks.drainForTests();
    }
}

} // namespace
} // namespace kv::app
