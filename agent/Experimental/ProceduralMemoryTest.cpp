/*
 * Guards the prompt text against drifting away from the code around it. One test compares the
 * whole text with a stored expectation, and the others check the properties that matter when it is
 * edited: the placeholders and their number, the order of the parts, the declared function names
 * against the action table, and the desktop and folder it speaks of. Two small helpers count words
 * and pull out the declared names; the tests share no state and can run in any order.
 */
#include "agent/Experimental/ProceduralMemory.h"

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/ActionSpace/Primitives/PrimitiveEnvironment.h"
#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <sstream>

namespace kv::agent {
namespace {

// Counts matches that do not overlap, including those inside longer words: TASK_DESCRIPTION is
// also found within SUBTASK_DESCRIPTION. The word must not be empty, or the search would stay at
// one position forever.
std::size_t count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
        ++n;
    return n;
}

// The names of the "func" declarations, in order.
std::vector<std::string> declaredFunctions(const std::string& prompt) {
    std::vector<std::string> names;
    std::istringstream lines(prompt);
    // Only lines that begin with "func " count, which skips the doc comments. In "func Open(app:"
    // the parenthesis is at 9, so substr(5, 4) gives "Open".
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("func ", 0) == 0)
            names.push_back(line.substr(5, line.find('(') - 5));
    return names;
}

TEST(ProceduralMemoryTest, PromptMatchesItsExpectationFile) {
    // A deliberate change of wording has to be made in the expectation file as well.
    kv::test::expectGolden("agent/executor-prompt.txt", ProceduralMemory::executorPrompt());
}

TEST(ProceduralMemoryTest, PlaceholdersAppearAsTheExecutorFillsThem) {
    const std::string& prompt = ProceduralMemory::executorPrompt();
    // Equal counts with and without braces show that both subtask placeholders are braced. The
    // full stop in "TASK_DESCRIPTION." picks out the goal's placeholder, as the subtask ones are
    // followed by a brace.
    struct Case {
        std::string placeholder;
        std::size_t expected;
    } cases[] = {
        {"{SUBTASK_DESCRIPTION}", 2}, {"SUBTASK_DESCRIPTION", 2}, {"TASK_DESCRIPTION.", 1},
        {"{COMPLETED_SUBTASKS}", 1},  {"{FUTURE_SUBTASKS}", 1},   {"CURRENT_OS", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(count(prompt, c.placeholder), c.expected) << c.placeholder;
    // TASK_DESCRIPTION stands bare once, outside the subtask placeholders.
    EXPECT_EQ(count(prompt, "TASK_DESCRIPTION") - count(prompt, "SUBTASK_DESCRIPTION"), 1u);
    EXPECT_EQ(prompt.find("{TASK_DESCRIPTION}"), std::string::npos);
    // rfind from position 0 can match only at the start, so 0 means the prompt opens with this
    // sentence.
    EXPECT_EQ(
        prompt.rfind("You are an expert in graphical user interfaces and Swift code. You are responsible for "
                     "executing the current subtask: {SUBTASK_DESCRIPTION} of the larger goal: "
                     "TASK_DESCRIPTION.",
                     0),
        0u);
}

TEST(ProceduralMemoryTest, ReferenceSitsBetweenHeadAndAnswerFormat) {
    const std::string& prompt = ProceduralMemory::executorPrompt();
    const auto headEnd = prompt.find("to interact with the UI:\n");
    // The line break keeps "func" inside a sentence from matching. Without any declaration both
    // searches give npos, and the comparison of lastFunction with format fails.
    const auto firstFunction = prompt.find("\nfunc ");
    const auto lastFunction = prompt.rfind("\nfunc ");
    const auto format = prompt.find("Your response should be formatted like this:");
    ASSERT_NE(headEnd, std::string::npos);
    ASSERT_NE(format, std::string::npos);
    EXPECT_LT(headEnd, firstFunction);
    EXPECT_LT(lastFunction, format);

    // The four sections, then the seven notes, in order, all after the reference.
    std::size_t at = format;
    // Each search starts where the previous one matched, so a section out of order is not found.
    for (const char* section :
         {"(Previous action verification)", "(Screenshot Analysis)", "(Next Action)", "(Grounded Action)",
          "```swift\nClick(id: 24, clickType: \"doubleClick\")\n```"}) {
        const auto found = prompt.find(section, at);
        ASSERT_NE(found, std::string::npos) << section;
        at = found;
    }
    EXPECT_NE(prompt.find("Previous action succeeded", format), std::string::npos);
    EXPECT_NE(prompt.find("Previous action failed", format), std::string::npos);
    // Starting after the answer example matters: the head has its own list numbered 1 to 4, which
    // a search from the beginning would find first.
    for (int note = 1; note <= 7; ++note) {
        const auto found = prompt.find("\n" + std::to_string(note) + ". ", at);
        ASSERT_NE(found, std::string::npos) << "note " << note;
        at = found;
    }
    EXPECT_EQ(prompt.find("\n8. ", at), std::string::npos);
    // Searched from the answer format on, because the reference contains these names too.
    for (const char* call : {"GetElements(", "LLM(", "SoftDictLookup(", "Click(", "Done()", "Fail()"})
        EXPECT_NE(prompt.find(call, format), std::string::npos) << call;
}

TEST(ProceduralMemoryTest, EveryFunctionIsInTheForegroundTable) {
    const auto functions = declaredFunctions(ProceduralMemory::executorPrompt());
    EXPECT_EQ(functions, (std::vector<std::string>{"Open",
                                                   "Type",
                                                   "Shortcut",
                                                   "Click",
                                                   "Move",
                                                   "Respond",
                                                   "SummarizePage",
                                                   "SetGoogleSheetCellValue",
                                                   "Print",
                                                   "CopyToClipboard",
                                                   "GetFromClipboard",
                                                   "Wait",
                                                   "WriteToFile",
                                                   "ConceptsExist",
                                                   "GetAttributesOfElements",
                                                   "GetContent",
                                                   "GetElements",
                                                   "GetAttributeOfElement",
                                                   "LLM",
                                                   "SoftDictLookup",
                                                   "Done",
                                                   "Fail"}));
    auto set = ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::fast, nullptr,
                                                  AgentType::Orvane);
    const auto table = set->primitives();
    // One direction only: the table may hold actions the prompt does not mention.
    for (const auto& name : functions)
        EXPECT_TRUE(table.contains(name)) << name;
}

TEST(ProceduralMemoryTest, SpeaksOfThisDesktop) {
    const std::string& prompt = ProceduralMemory::executorPrompt();
    EXPECT_NE(prompt.find("Linux (X11)"), std::string::npos);
    EXPECT_NE(prompt.find("ctrl: true"), std::string::npos);
    // "cmd: true" bars examples that press the key, while the "cmd: Bool" of the declaration may
    // stay.
    for (const char* foreign : {"macOS", "MacOS", "/Library/", "cmd: true", "Finder"})
        EXPECT_EQ(prompt.find(foreign), std::string::npos) << foreign;
    // The folder WriteToFile really writes into, as the prompt names it.
    const auto folder = defaultResultFolder();
    ASSERT_TRUE(folder);
    // Taking the path relative to the cache directory makes the check independent of the user's
    // home and of XDG_CACHE_HOME.
    const std::string relative = folder->lexically_relative(g_get_user_cache_dir()).string();
    EXPECT_NE(prompt.find("$XDG_CACHE_HOME/" + relative + "/"), std::string::npos) << relative;
    EXPECT_NE(prompt.find("~/.cache/" + relative + "/"), std::string::npos) << relative;
}

} // namespace
} // namespace kv::agent
