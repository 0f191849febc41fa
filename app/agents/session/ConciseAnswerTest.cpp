// The concise answer's prompt and the blank-context rule.

#include "app/agents/session/ConciseAnswer.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(ConciseAnswer, APromptCarriesTheInstructionTheQueryAndTheUntrimmedContext) {
    const std::string prompt = conciseAnswerPrompt("Search latest news", "  line one\nline two ");
    // With start position 0, rfind can match only at the very beginning, which makes this a prefix
    // check.
    EXPECT_EQ(prompt.rfind("You are Kevolta, a web browsing agent and expert analyst.\n", 0), 0u);
    // Three blanks follow "line two": one is the context's own, two come from the template. A
    // trimmed context would therefore fail here.
    const std::string tail = "Input:\n<QUERY>  \nSearch latest news  \n</QUERY>  \n<CONTEXT>  \n"
                             "  line one\nline two   \n</CONTEXT>\n⸻\nYour turn:";
    // Guards the subtraction below: sizes are unsigned, so a prompt shorter than the tail would
    // wrap around to a huge offset.
    ASSERT_GE(prompt.size(), tail.size());
    EXPECT_EQ(prompt.substr(prompt.size() - tail.size()), tail);
    for (const char* guideline :
         {"Identify the User-Facing Output:", "Preserve Essential Structure and Wording:",
          "Omit Internal Reasoning and Meta-Commentary:", "No New Information:"})
        EXPECT_NE(prompt.find(guideline), std::string::npos) << guideline;
}

TEST(ConciseAnswer, OnlyAContextWithTextIsAnswered) {
    struct Case {
        const char* context;
        bool answered;
    };
    // The third case shows that one visible character is enough, whatever blanks surround it.
    const Case cases[] = {{"", false}, {" \n\t \r\n", false}, {"\n x \n", true}, {"Done: 42", true}};
    for (const auto& c : cases)
        EXPECT_EQ(hasAnswerContext(c.context), c.answered) << '"' << c.context << '"';
}

} // namespace
} // namespace kv::app
