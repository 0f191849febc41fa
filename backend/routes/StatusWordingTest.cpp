/*
 * Checks the sentence that statusSentence() gives for each kind of rewording request, from one
 * table of named cases. Two helpers build the requests: a fixed prompt with the action added at
 * its end, and a longer prompt that wraps a plan. The cases cover known progress lines, unknown
 * ones, and plans with and without an explanation.
 */
#include "backend/routes/StatusWording.h"

#include <gtest/gtest.h>

namespace kv::backend {
namespace {

// The prompts the agents send with a rewording request, as they send them.
const std::string paraphrasePrompt =
    "paraphrase this action, be simple concise, straightforward, and easy to understand. Action: ";
std::string explanationPrompt(const std::string& plan) {
    // The prompt holds two <plan> blocks: the example about click(34) first, then the plan under
    // test. An answer taken from the first block would speak of the search button, so the plan
    // cases also prove that the last block is used.
    return "respond with the following plan but exclude \"id\" numbers, \"accessibility tree\", \"HTML\" and "
           "code.\n\nExample Input:\n\n<plan>\nI will need to use click(34) to click on search button\n"
           "</plan>\n⸻\n\nExample Output:\nI will search by clicking on search "
           "button\n⸻\n⸻\nInput:\n<plan>\n" +
           plan + "\n</plan>\n⸻\nYour turn:";
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(StatusWordingTest, RequestsGetTheirSentence) {
    struct Case {
        const char* name;
        std::string request;
        std::string sentence;
    };
    // In the long case, 100 pieces of "lamp " make 500 characters against a limit of 240. The
    // expected text has 47 words, 47 * 5 - 1 = 234 characters, and an ellipsis of 3 bytes in
    // UTF-8, 237 bytes together; a 48th word would make 242. No full stop follows, because a line
    // ending in an ellipsis gets none.
    const Case cases[] = {
        // The lines the agents show while they work.
        {"waiting", paraphrasePrompt + "wait for page to load", "Waiting for the page to load."},
        {"reading", paraphrasePrompt + "reading browser", "Reading the page."},
        {"planning", paraphrasePrompt + "gathering action plan", "Planning the next step."},
        {"trailing dots", paraphrasePrompt + "analyzing plan...", "Checking the plan."},
        {"executing with a comma", paraphrasePrompt + "confirmed plan, executing...",
         "Carrying out the plan."},
        {"script log", paraphrasePrompt + "analyzing...", "Looking at what the step found."},
        {"report", paraphrasePrompt + "generating report, in progress", "Writing the report."},
        {"subtask card", paraphrasePrompt + "Mission accomplished!", "The subtask is done."},
        {"case and blanks do not matter", paraphrasePrompt + "  Reading   Browser \n", "Reading the page."},
        // Lines the table does not know keep their words as a sentence.
        {"unknown line", paraphrasePrompt + "opening the cart", "Opening the cart."},
        {"a question stays one", paraphrasePrompt + "which size fits?", "Which size fits?"},
        {"an ellipsis is not a stop", paraphrasePrompt + "searching for lamps…", "Searching for lamps."},
        {"nothing named", paraphrasePrompt, "Working on it."},
        {"without the prompt", "scrolling down", "Scrolling down."},
        {"the last action named counts", paraphrasePrompt + "Action: reading browser", "Reading the page."},
        {"a long line is cut at a word", paraphrasePrompt + repeated("lamp ", 100),
         "L" + repeated("amp l", 46) + "amp…"},
        // A planned step: its explanation, never the example's, never the code.
        {"explanation of the plan",
         explanationPrompt("<explanation>\nI will type the name and\nsend the form.\n</explanation>\n\n"
                           "```javascript\nclick(3);\ntype(\"Ada\");\n```"),
         "I will type the name and send the form."},
        {"plan without explanation keeps its words",
         explanationPrompt("first the name field\n```javascript\nclick(3);\n```\nthen submit"),
         "First the name field then submit."},
        {"plan that is only code", explanationPrompt("```javascript\nclick(3);\n```"),
         "I will carry out the next step."},
        {"unclosed fence", explanationPrompt("<explanation>\n\n</explanation>\n```javascript\nclick(3);"),
         "I will carry out the next step."},
    };
    // EXPECT_EQ goes on after a mismatch, so one run reports each failing row, and the name tells
    // which it was.
    for (const auto& c : cases)
        EXPECT_EQ(statusSentence(c.request), c.sentence) << c.name;
}

} // namespace
} // namespace kv::backend
