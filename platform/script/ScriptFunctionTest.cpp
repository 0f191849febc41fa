/*
 * Installs small natives in a context, lets scripts call them and checks what each side saw. The
 * natives record what they received in local vectors captured by reference, so a test can check
 * the native's view apart from the script's result. The tests cover values in both directions,
 * errors thrown by natives and by script functions, and the line numbers reported for them.
 */
#include "platform/script/ScriptFunction.h"

#include "platform/script/ScriptConversion.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kv::platform {
namespace {

// A native's value reaches the script as the same tree, and the script's argument reaches the
// native as the same tree: each row sends a value through `echo` and compares what came back.
TEST(ScriptFunctionTest, ValuesCrossTheBridgeBothWaysUnchanged) {
    struct Case {
        const char* name;
        const char* literal;
        ScriptValue expected;
    };
    // The text with a NUL is 5 bytes long: a, the NUL, b and two bytes for the é.
    const Case cases[] = {
        {"undefined", "undefined", ScriptValue()},
        {"null", "null", ScriptValue(ScriptNull{})},
        {"boolean", "true", ScriptValue(true)},
        {"number", "2.5", ScriptValue(2.5)},
        {"text with a NUL and non-ASCII", "'a\\u0000b\\u00e9'", ScriptValue(std::string("a\0b\xc3\xa9", 5))},
        {"empty array", "[]", ScriptValue(ScriptArray{})},
        {"nested", "[1, ['x', {k: false}]]",
         ScriptValue(ScriptArray{1, ScriptArray{"x", ScriptObject{{"k", false}}}})},
        {"object order kept", "({b: 1, a: 2})", ScriptValue(ScriptObject{{"b", 1}, {"a", 2}})},
    };
    ScriptContext context;
    std::vector<ScriptValue> received;
    installNativeFunction(context, "echo", [&](const ScriptCall& call) -> NativeResult {
        received.push_back(call.value(0));
        return call.value(0);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row, so the size of 1 checked below also shows that the native ran
        // exactly once.
        received.clear();
        auto result = context.evaluate(std::string("echo(") + c.literal + ")");
        ASSERT_TRUE(result) << result.error().message;
        ASSERT_EQ(received.size(), 1u);
        // The first check covers the way from script to native alone, the second the full round
        // trip, so a failure shows which direction changed the value.
        EXPECT_EQ(received[0], c.expected);
        EXPECT_EQ(result->toValue(), c.expected);
    }
}

TEST(ScriptFunctionTest, AnErrorOfANativeIsThrownInTheCallingStatementAndCanBeCaught) {
    ScriptContext context;
    installNativeFunction(context, "fail", [](const ScriptCall&) -> NativeResult {
        return std::unexpected(ScriptThrow{"nope"});
    });
    auto uncaught = context.evaluate("1;\nfail();\n3");
    ASSERT_FALSE(uncaught);
    EXPECT_EQ(uncaught.error().message, "Error: nope");
    EXPECT_EQ(uncaught.error().line, 2u);

    // If the thrown value were not an Error, m would be false; if nothing were thrown, it would
    // stay undefined. Only a real Error with the right message gives "nope".
    auto caught =
        context.evaluate("let m; try { fail(); } catch (e) { m = e instanceof Error && e.message; } m");
    ASSERT_TRUE(caught) << caught.error().message;
    EXPECT_EQ(caught->toValue(), ScriptValue("nope"));
}

TEST(ScriptFunctionTest, TheCurrentLineIsTheLineOfTheCallingStatement) {
    ScriptContext context;
    std::vector<std::optional<int>> lines;
    installNativeFunction(context, "here", [&](const ScriptCall& call) -> NativeResult {
        lines.push_back(currentScriptLine(call.context()));
        return ScriptValue();
    });
    ASSERT_TRUE(context.evaluate("here();\nhere();\n\nhere();\n(function(){ here(); })()"));
    const std::vector<std::optional<int>> expected{1, 2, 4, 5};
    EXPECT_EQ(lines, expected);
}

TEST(ScriptFunctionTest, CallingAScriptFunctionFromANativeReportsItsErrorApart) {
    ScriptContext context;
    std::vector<std::string> errors;
    installNativeFunction(context, "callNow", [&](const ScriptCall& call) -> NativeResult {
        // The native takes the error and returns normally, so the script carries on with its next
        // statement.
        if (auto called = callScriptFunction(call.raw(0)); !called)
            errors.push_back(called.error().message);
        return ScriptValue();
    });
    // The first callback raises hits to 1, the second throws and the third argument is no
    // function. Reading hits at the end shows that neither failure leaked into the script.
    auto result = context.evaluate("var hits = 0; callNow(() => { hits++; }); callNow(() => { throw new "
                                   "Error('inner'); }); callNow(5); hits");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->toValue(), ScriptValue(1));
    const std::vector<std::string> expected{"Error: inner", "TypeError: not a function"};
    EXPECT_EQ(errors, expected);
}

TEST(ScriptFunctionTest, UncaughtErrorsCarryColumnAndStack) {
    ScriptContext context;
    auto result = context.evaluate("function f() {\n  throw new Error('x');\n}\nf();");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().line, 2u);
    EXPECT_GT(result.error().column, 0u);
    // Looks only for the function's name, so the format of the stack text stays open.
    EXPECT_NE(result.error().stack.find('f'), std::string::npos);
}

} // namespace
} // namespace kv::platform
