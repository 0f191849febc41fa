/*
 * Runs small programs in the real engine to check errors, lasting state and the one-time
 * configuration. The contexts are made without configuring anything here, so the engine must be
 * configured before the tests start.
 */
#include "platform/script/ScriptContext.h"

#include "platform/script/ScriptEngine.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

// All cases share one context, so the product after each failure shows that nothing of the failure
// stays behind. The endless loops can end only through the watchdog, and the last one shows that a
// script cannot catch its termination.
TEST(ScriptContextTest, UncaughtExceptionsComeBackAsErrorsAndTheContextStaysUsable) {
    struct Case {
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"throw new Error('boom')", "Error: boom"},
        {"throw 'plain string'", "plain string"},
        {"undefinedFunction()", "ReferenceError: Can't find variable: undefinedFunction"},
        {"let x = ;", "SyntaxError: Unexpected token ';'"},
        {"while (true) {}", "JavaScript execution terminated."},
        {"for (;;) { try { for (;;) {} } catch (e) {} }", "JavaScript execution terminated."},
    };
    ScriptContext context;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto result = context.evaluate(c.code);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
        auto after = context.evaluate("6 * 7");
        ASSERT_TRUE(after) << after.error().message;
        EXPECT_EQ(after->toValue(), ScriptValue(42));
    }
}

TEST(ScriptContextTest, StatePersistsBetweenEvaluationsAndTheGlobalObjectHoldsIt) {
    ScriptContext context;
    // Declared with var, because a let variable would not become a property of the global object.
    ASSERT_TRUE(context.evaluate("var counter = 1; function bump() { return ++counter; }"));
    ASSERT_TRUE(context.evaluate("bump(); bump()"));
    const ScriptValue global = context.global().toValue();
    ASSERT_TRUE(global.object());
    const ScriptValue* counter = global.object()->find("counter");
    ASSERT_TRUE(counter);
    EXPECT_EQ(*counter, ScriptValue(3));
}

TEST(ScriptContextTest, TheEngineIsConfiguredOnceBeforeAnyContext) {
    EXPECT_TRUE(scriptEngineConfigured());
    const auto limit = scriptWatchdog();
    // A limit of zero would stay equal when doubled, and the last check would prove nothing.
    EXPECT_GT(limit.count(), 0);
    // A later call cannot change the options any more, and says so by keeping the first limit.
    EXPECT_TRUE(configureScriptEngine({.watchdog = limit * 2}));
    EXPECT_EQ(scriptWatchdog(), limit);
}

} // namespace
} // namespace kv::platform
