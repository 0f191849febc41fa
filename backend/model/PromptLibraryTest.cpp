// Prompt files: their two parts, placeholders filled once (inserted text is never read again),
// sections left out for empty values, and loud errors for what a tuner may get wrong.
#include "backend/model/PromptLibrary.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kv::backend {
namespace {

// One row of the table below, in the order its braces fill it: the text, the values for its
// placeholders, and the wanted result. The name only labels a failure.
struct FillCase {
    const char* name;
    std::string text;
    std::map<std::string, std::string> values;
    std::optional<std::string> expected; // absent: an error
};

// The rows run in order through one loop. The second row feeds placeholder syntax in as a value
// and wants it back unchanged, which a filler that scanned its own output would not give.
TEST(PromptLibrary, FillsPlaceholdersInOnePass) {
    const FillCase cases[] = {
        {"plain", "Task: {{task}}.", {{"task", "click"}}, "Task: click."},
        {"inserted text is not read again",
         "{{task}}",
         {{"task", "{{secret}} and {{?x}}y{{/x}}"}},
         "{{secret}} and {{?x}}y{{/x}}"},
        {"a section with a value", "a{{?k}} [{{k}}]{{/k}} b", {{"k", "v"}}, "a [v] b"},
        {"a section without one", "a{{?k}} [{{k}}]{{/k}} b", {{"k", ""}}, "a b"},
        {"nested sections", "{{?a}}A{{?b}}B{{/b}}{{/a}}", {{"a", "1"}, {"b", ""}}, "A"},
        {"a single brace stays", "{not} {{x}}", {{"x", "y"}}, "{not} y"},
        {"a missing value", "{{task}} {{page}}", {{"task", "t"}}, std::nullopt},
        {"an unclosed placeholder", "{{task", {{"task", "t"}}, std::nullopt},
        {"an unclosed section", "{{?task}} x", {{"task", "t"}}, std::nullopt},
        {"not a name", "{{ta sk}}", {{"ta sk", "t"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto filled = fillPlaceholders(c.text, c.values);
        // The streamed `*filled` is evaluated only when the expectation fails, which is when there
        // is a text to show.
        if (!c.expected) {
            EXPECT_FALSE(filled) << *filled;
            continue;
        }
        // Stops the test before `*filled` would be read from an error.
        ASSERT_TRUE(filled) << filled.error();
        EXPECT_EQ(*filled, *c.expected);
    }
}

TEST(PromptLibrary, ReadsTheSystemAndUserPartsOfAFile) {
    kv::test::TempDir folder;
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // library reads it. No value is given for "ignored", so rendering succeeds only if the note
    // above "[system]" is left unfilled.
    std::ofstream(folder / "route.txt")
        << "A note for tuners: {{ignored}}\n[system]\nYou plan.\n\n[user]\nTask: {{task}}\n\n";
    std::ofstream(folder / "broken.txt") << "[system]\nno user part\n";
    const PromptLibrary library(folder.path());

    auto prompt = library.render("route", {{"task", "Click Submit"}});
    ASSERT_TRUE(prompt) << prompt.error();
    // The blank line that ends the part is dropped: "You plan.\n\n" gives "You plan.".
    EXPECT_EQ(prompt->system, "You plan.");
    EXPECT_EQ(prompt->user, "Task: Click Submit");

    // Three ways to fail: a file without a "[user]" part, a name with no file, and a name that
    // climbs out of the folder.
    EXPECT_FALSE(library.render("broken", {}));
    EXPECT_FALSE(library.render("missing", {}));
    EXPECT_FALSE(library.render("../route", {{"task", "x"}}));
}

// The environment belongs to the whole process, so the variable is removed again before the
// fallback is checked.
TEST(PromptLibrary, FindsItsFolderFromTheEnvironmentFirst) {
    ::setenv("KV_BACKEND_PROMPTS", "/somewhere/prompts", 1);
    EXPECT_EQ(PromptLibrary::defaultFolder(), "/somewhere/prompts");
    ::unsetenv("KV_BACKEND_PROMPTS");
    // In a build tree: the source tree's prompts, which hold every route's file.
    const auto folder = PromptLibrary::defaultFolder();
    for (const char* name : {"planner", "planner-high-level", "planner-system2", "planner-subtask",
                             "verifier", "subtask-planner"})
        EXPECT_TRUE(std::filesystem::exists(folder / (std::string(name) + ".txt"))) << name;
}

} // namespace
} // namespace kv::backend
