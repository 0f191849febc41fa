// Programs and verdicts out of answers in the shapes real models give: fenced or bare code, with or
// without reasoning and explanation, and answers that hold none.
#include "backend/routes/ModelAnswer.h"

#include <gtest/gtest.h>

namespace kv::backend {
namespace {

// A case without an explanation demands that none is found, because the field is compared even
// when it is absent.
struct ProgramCase {
    const char* name;
    std::string answer;
    std::optional<std::string> code; // absent: no program
    std::optional<std::string> explanation = std::nullopt;
};

TEST(ModelAnswer, TakesTheProgramOutOfTheAnswer) {
    // The refused cases stop at different steps. The Python and JSON fences are seen but give no
    // script, which also shuts off the bare-code path; the prose with a call fails the line check;
    // "const a = 1;" is extracted and then refused because it calls and returns nothing.
    const ProgramCase cases[] = {
        {"the asked-for form",
         "<explanation>\nI will type the "
         "name.\n</explanation>\n```javascript\nclick(\"Name\");\ntype(\"Ada\");\n```",
         "click(\"Name\");\ntype(\"Ada\");", "I will type the name."},
        {"a js fence among prose",
         "Sure! Here is the program:\n\n```js\nclick(\"Submit\");\n```\nHope this helps.",
         "click(\"Submit\");"},
        {"two fences joined", "```\nclick(3);\n```\nthen\n```javascript\npress(\"Enter\");\n```",
         "click(3);\npress(\"Enter\");"},
        {"an indented, unclosed fence", "  ```JavaScript\n  click(\"Go\");", "click(\"Go\");"},
        {"reasoning first",
         "<think>\nThe user wants ```js\nopen(\"x\")``` maybe\n</think>\n```js\nclick(\"OK\");\n```",
         "click(\"OK\");"},
        {"bare code", "click(\"Name\");\ntype(\"Ada Lovelace\");\nclick(\"Submit\");",
         "click(\"Name\");\ntype(\"Ada Lovelace\");\nclick(\"Submit\");"},
        {"bare code under an explanation",
         "<explanation>\nDone soon.\n</explanation>\nconst x = pageContent();\nconsole.log(x);",
         "const x = pageContent();\nconsole.log(x);", "Done soon."},
        {"a returned value", "```js\nreturn \"$12.99\";\n```", "return \"$12.99\";"},
        {"stop", "```\nstop()\n```", "stop()"},
        {"prose only", "I cannot help with that request.", std::nullopt},
        {"prose with a call in it", "You should click(\"Submit\") on the page, I think.", std::nullopt},
        {"a python fence", "```python\nprint('hi')\n```", std::nullopt},
        {"a json fence", "```json\n{\"action\": \"click\"}\n```", std::nullopt},
        {"an empty fence", "```js\n```", std::nullopt},
        {"code that does nothing", "```js\nconst a = 1;\n```", std::nullopt},
        {"only reasoning", "<think>\nclick(\"x\");\n</think>", std::nullopt},
        {"empty", "  \n", std::nullopt},
    };
    for (const auto& c : cases) {
        // All cases share the same assertions, so the trace is what names the failing one.
        SCOPED_TRACE(c.name);
        auto program = programFromAnswer(c.answer);
        if (!c.code) {
            // The streamed text is evaluated only when the check fails, which is when a program
            // exists to read it from.
            EXPECT_FALSE(program) << program->code;
            continue;
        }
        // Must be an ASSERT, since the lines below dereference the program. It leaves the whole
        // test, so the cases after a failing one do not run.
        ASSERT_TRUE(program) << program.error();
        EXPECT_EQ(program->code, *c.code);
        EXPECT_EQ(program->explanation, c.explanation);
    }
}

TEST(ModelAnswer, WritesTheProgramBackInTheLayoutTheClientsRead) {
    EXPECT_EQ(plannerText({"click(1);", "Clicking."}),
              "<explanation>\nClicking.\n</explanation>\n\n```javascript\nclick(1);\n```");
    // Without an explanation the tags are left out altogether, not written empty.
    EXPECT_EQ(plannerText({"click(1);", std::nullopt}), "```javascript\nclick(1);\n```");
    // Covers the call with and without its semicolon, and a comment line between the two that must
    // not count against them.
    EXPECT_TRUE(onlyStops({"stop();\n// done\nstop()", std::nullopt}));
    EXPECT_FALSE(onlyStops({"click(1);\nstop()", std::nullopt}));
}

// An absent success means that no verdict may be found. An empty explanation means that its text
// is not compared, only that there is one.
struct VerdictCase {
    const char* name;
    std::string answer;
    std::optional<bool> success;
    std::string explanation = {};
};

TEST(ModelAnswer, TakesTheVerdictOutOfTheAnswer) {
    // The line form keeps its "Conclusion:" line in the explanation, as only a tagged block is cut
    // out. "not successful" stands alone in its block, so nothing is left over and the fixed
    // sentence is used.
    const VerdictCase cases[] = {
        {"the asked-for form",
         "<explanation>\nThe name is in the field.\n</explanation>\n<conclusion>\nsuccess\n</conclusion>",
         true, "The name is in the field."},
        {"one line tags", "<explanation>The form was not sent.</explanation><conclusion>Failure</conclusion>",
         false, "The form was not sent."},
        {"a conclusion line", "The page shows the thank-you note.\nConclusion: success", true,
         "The page shows the thank-you note.\nConclusion: success"},
        {"markdown label", "**Conclusion:** failure", false},
        {"not successful", "<conclusion>not successful</conclusion>", false},
        {"no conclusion", "It looks fine to me.", std::nullopt},
        {"an unclear conclusion", "<conclusion>maybe</conclusion>", std::nullopt},
        {"reasoning only", "<think>success</think>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verdict = verdictFromAnswer(c.answer);
        // Told apart from an expected failure: here the answer must give an error, not a verdict
        // of false.
        if (!c.success) {
            EXPECT_FALSE(verdict);
            continue;
        }
        ASSERT_TRUE(verdict) << verdict.error();
        EXPECT_EQ(verdict->success, *c.success);
        if (!c.explanation.empty())
            EXPECT_EQ(verdict->explanation, c.explanation);
        // Checked for each verdict, including those whose case names no text, to hold the rule
        // that the explanation is never empty.
        EXPECT_FALSE(verdict->explanation.empty());
    }
    EXPECT_EQ(verdictText({true, "Seen."}),
              "<explanation>\nSeen.\n</explanation>\n<conclusion>\nsuccess\n</conclusion>");
}

} // namespace
} // namespace kv::backend
