/*
 * Runs tables of reply bodies and example codes through the parser and the fence extraction, with
 * no server or panel involved. Each row carries a name that is printed when its check fails.
 */
#include "app/devtools/batch/TestExample.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using Examples = std::vector<testExample>;

TEST(TestExample, ListReplies) {
    struct Case {
        const char* name;
        const char* body;
        Examples examples;
        const char* error; // a part of the failure's text; null for a list
    };
    // In the first row the second entry lacks a code and the third a query, so one of three
    // remains. The 3 in the mixed array discards even the valid entry before it. The row "a
    // string" is JSON text that merely contains brackets and is not parsed a second time.
    const Case cases[] = {
        {"only entries with a string query and a string code count",
         R"([{"query":"a","code":"b"},{"query":"only a query"},{"code":"only code"}])",
         {{"a", "b"}},
         nullptr},
        {"array order, other members ignored",
         R"([{"query":"q2","code":"c2","id":7},{"code":"c1","query":"q1"}])",
         {{"q2", "c2"}, {"q1", "c1"}},
         nullptr},
        {"a query or code that is no string is skipped",
         R"([{"query":1,"code":"c"},{"query":"q","code":null},{"query":"q","code":"c"}])",
         {{"q", "c"}},
         nullptr},
        {"empty array", "[]", {}, nullptr},
        {"a single object is no list", R"({"query":"a","code":"b"})", {}, "Invalid JSON format"},
        {"an array holding something else than objects",
         R"([{"query":"a","code":"b"},3])",
         {},
         "Invalid JSON format"},
        {"a string", R"("[]")", {}, "Invalid JSON format"},
        {"not JSON: the reader's own error", "<html>oops", {}, "not JSON"},
        {"empty body", "", {}, "not JSON"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseTestExamples(c.body);
        if (c.error) {
            // ASSERT, because error() may be read only when there is no value; the other branch
            // likewise guards the dereference.
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.name << ": " << parsed.error();
            // The string_view makes this a comparison of texts; two plain pointers would compare
            // addresses.
            if (std::string_view(c.error) == "not JSON") {
                EXPECT_NE(parsed.error(), invalidExampleListText) << c.name;
            }
        } else {
            ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
            EXPECT_EQ(*parsed, c.examples) << c.name;
        }
    }
}

TEST(TestExample, EditorCodeJoinsTheFencedBlocksWithAnEmptyLine) {
    struct Case {
        const char* name;
        const char* code;
        const char* expected;
    };
    // Prose around the fences and the language tags are dropped. "nan" has no fence, so the
    // unselected example yields an empty text.
    const Case cases[] = {
        {"two blocks", "Plan:\n```js\nclick(\"Go\");\n```\nthen\n```javascript\nreturn 42;\n```\n",
         "click(\"Go\");\n\nreturn 42;"},
        {"one block of two lines", "```\na();\nb();\n```", "a();\nb();"},
        {"no fence: nothing", "click(\"Go\");", ""},
        {"the unselected example", "nan", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editorCode({"q", c.code}), c.expected) << c.name;
}

} // namespace
} // namespace kv::app
