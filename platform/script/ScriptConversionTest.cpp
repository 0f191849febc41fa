/*
 * Evaluates scripts in real engine contexts, converts the results to trees and compares them with
 * expected trees written as literals. The table of kinds goes through evaluated(), which converts
 * with the handle's toValue(); the tests of limits and of the watchdog pass the raw value to
 * convertScriptValue() instead, so that they can set limits and read the truncated flag.
 * Comparisons use same(), which accepts NaN at any depth, and a mismatch is shown through
 * PrintTo().
 */
#include "platform/script/ScriptConversion.h"

#include "platform/script/ScriptContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <thread>

namespace kv::platform {

// Readable failures: a value as JSON-like text, NaN and undefined spelt out.
void PrintTo(const ScriptValue& value, std::ostream* out) {
    // The test library finds this overload by argument-dependent lookup, so it must stay in the
    // namespace of ScriptValue and cannot move into the unnamed one below.
    switch (value.kind()) {
    case ScriptValue::Kind::undefined:
    case ScriptValue::Kind::null:
        *out << kindName(value.kind());
        return;
    case ScriptValue::Kind::boolean:
        *out << (*value.boolean() ? "true" : "false");
        return;
    // The stream's default precision of six digits applies, so 49995000 shows as 4.9995e+07 and
    // two close numbers can look alike in a failure.
    case ScriptValue::Kind::number:
        *out << *value.number();
        return;
    case ScriptValue::Kind::string:
        *out << '"' << *value.string() << '"';
        return;
    case ScriptValue::Kind::array:
        *out << '[';
        // A comma follows every element, the last one too: [1, 2] prints as [1,2,].
        for (const auto& element : *value.array()) {
            PrintTo(element, out);
            *out << ',';
        }
        *out << ']';
        return;
    case ScriptValue::Kind::object:
        *out << '{';
        for (const auto& member : *value.object()) {
            *out << member.key << ':';
            PrintTo(member.value, out);
            *out << ',';
        }
        *out << '}';
        return;
    }
}

namespace {

// Equality that takes NaN as equal to NaN, so tables can expect it.
bool same(const ScriptValue& a, const ScriptValue& b) {
    // With the kinds known to be equal, an accessor of b can be dereferenced below as soon as the
    // same accessor of a has given a pointer.
    if (a.kind() != b.kind())
        return false;
    // The == takes -0 and 0 as equal, so a test that cares about the sign has to check it apart.
    if (const double* x = a.number())
        return (std::isnan(*x) && std::isnan(*b.number())) || *x == *b.number();
    if (const ScriptArray* x = a.array()) {
        const ScriptArray& y = *b.array();
        if (x->size() != y.size())
            return false;
        // Elements go back through same() and not through ==, so that a NaN inside a container, as
        // in [undefined, null, NaN], still matches.
        for (std::size_t i = 0; i < x->size(); ++i)
            if (!same((*x)[i], y[i]))
                return false;
        return true;
    }
    if (const ScriptObject* x = a.object()) {
        const ScriptObject& y = *b.object();
        if (x->size() != y.size())
            return false;
        // Members are compared pairwise in order, so {a, b} and {b, a} differ. The size check
        // above keeps j from running past its end.
        for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j)
            if (i->key != j->key || !same(i->value, j->value))
                return false;
        return true;
    }
    return a == b;
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

ScriptValue evaluated(ScriptContext& context, const std::string& code) {
    auto handle = context.evaluate(code);
    // The message is streamed only when the check fails, which matters because error() may be
    // called only on a result that holds an error. The failure is not fatal: the caller goes on
    // with undefined.
    EXPECT_TRUE(handle) << code << ": " << handle.error().message;
    return handle ? handle->toValue() : ScriptValue();
}

TEST(ScriptConversionTest, EachKindOfScriptValueBecomesItsPlainValue) {
    struct Case {
        const char* code;
        ScriptValue expected;
    };
    // Some rows pin rules that are easy to miss. A hole in an array reads as undefined, keys that
    // are array indices come first ({z, a, 7} gives 7, z, a), and non-enumerable members and
    // accessors of the prototype are left out. Half of a surrogate pair becomes U+FFFD, in keys as
    // in text. The text with a NUL is built with its length of 3, since a plain literal would end
    // at the NUL.
    const Case cases[] = {
        {"undefined", ScriptUndefined{}},
        {"null", ScriptNull{}},
        {"true", true},
        {"false", false},
        {"1.5", 1.5},
        {"-0", -0.0},
        {"NaN", nan},
        {"Infinity", infinity},
        {"-Infinity", -infinity},
        {"'caf\\u00e9 \\ud83d\\ude00'", "café 😀"},
        {"'a\\u0000b'", std::string("a\0b", 3)},
        {"'say \"hi\" \\\\ tab\\tline\\n'", "say \"hi\" \\ tab\tline\n"},
        {"'lone \\ud800 surrogate'", "lone \uFFFD surrogate"},
        {"({'k\"ey\\n': 'v', '\\ud83d': 1})", ScriptObject{{"k\"ey\n", "v"}, {"\uFFFD", 1}}},
        {"''", ""},
        {"[]", ScriptArray{}},
        {"[[1, 2], [3]]", ScriptArray{ScriptArray{1, 2}, ScriptArray{3}}},
        {"[undefined, null, NaN]", ScriptArray{ScriptUndefined{}, ScriptNull{}, nan}},
        {"[1, , 3]", ScriptArray{1, ScriptUndefined{}, 3}},
        {"({})", ScriptObject{}},
        {"({a: NaN})", ScriptObject{{"a", nan}}},
        {"({a: undefined, b: [true]})", ScriptObject{{"a", ScriptUndefined{}}, {"b", ScriptArray{true}}}},
        {"({z: 1, a: 2, 7: 3})", ScriptObject{{"7", 3}, {"z", 1}, {"a", 2}}},
        {"({get g() { return 'got'; }})", ScriptObject{{"g", "got"}}},
        {"({get bad() { throw new Error('no'); }, ok: 1})",
         ScriptObject{{"bad", ScriptUndefined{}}, {"ok", 1}}},
        {"Object.defineProperty({v: 1}, 'hidden', {value: 2, enumerable: false})", ScriptObject{{"v", 1}}},
        {"new (class { constructor() { this.x = 1; } get y() { return 2; } })()", ScriptObject{{"x", 1}}},
        {"(function f() {})", ScriptObject{}},
        {"new Date(0)", ScriptObject{}},
        {"new Uint8Array([5, 6])", ScriptObject{{"0", 5}, {"1", 6}}},
        {"Symbol('s')", ScriptUndefined{}},
        {"10n", ScriptUndefined{}},
        {"({s: Symbol('s')})", ScriptObject{{"s", ScriptUndefined{}}}},
    };
    // All rows share one context, so an exception left behind by one row could show up in a later
    // one.
    ScriptContext context;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const ScriptValue value = evaluated(context, c.code);
        EXPECT_TRUE(same(value, c.expected)) << ::testing::PrintToString(value);
        // Tells -0 from 0, which same() cannot do; the row "-0" depends on it.
        if (const double* number = value.number(); number && *number == 0) {
            EXPECT_EQ(std::signbit(*number), std::signbit(*c.expected.number()));
        }
    }
    // A getter that threw leaves no exception behind for the next evaluation.
    EXPECT_TRUE(same(evaluated(context, "40 + 2"), 42));
}

TEST(ScriptConversionTest, CyclesDepthAndSizeAreCutNotFollowed) {
    struct Case {
        const char* name;
        const char* code;
        ScriptConversionLimits limits;
        ScriptValue expected; // undefined: only the cut is checked
    };
    // With maxDepth 2, [[[[1]]]] keeps its two outer arrays and the third reads as undefined. The
    // doubling script makes only 41 objects, but a walk that follows both members at each level
    // would read over 2^40 values; its nesting stays below the default depth, so maxValues has to
    // end it. The sparse array has a length of 1e9 and no stored elements, so the cost lies in the
    // indices alone.
    const Case cases[] = {
        {"a cycle",
         "const a = {n: 1}; a.self = a; a",
         {},
         ScriptObject{{"n", 1}, {"self", ScriptUndefined{}}}},
        {"a cycle through an array", "const b = [1]; b.push(b); b", {}, ScriptArray{1, ScriptUndefined{}}},
        {"deeper than allowed", "[[[[1]]]]", {.maxDepth = 2}, ScriptArray{ScriptArray{ScriptUndefined{}}}},
        {"shared parts doubling forty times",
         "let o = {}; for (let i = 0; i < 40; ++i) o = {a: o, b: o}; o",
         {.maxValues = 10'000},
         ScriptUndefined{}},
        {"a sparse array of a billion", "new Array(1e9)", {.maxValues = 1'000}, ScriptUndefined{}},
    };
    // The scripts share a context, and a top-level const or let cannot be declared twice in one
    // global scope, so those that declare a variable use different names.
    ScriptContext context;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = context.evaluate(c.code);
        ASSERT_TRUE(handle) << handle.error().message;
        const ScriptConversion conversion = convertScriptValue(handle->raw(), c.limits);
        EXPECT_TRUE(conversion.truncated);
        // For the two rows cut by maxValues the shape of the remaining tree is left open; only the
        // flag counts.
        if (!c.expected.isUndefined()) {
            EXPECT_TRUE(same(conversion.value, c.expected)) << ::testing::PrintToString(conversion.value);
        }
    }
    // A value reached twice without a cycle is whole both times.
    auto shared = context.evaluate("const s = {v: 1}; ({a: s, b: s})");
    ASSERT_TRUE(shared);
    // The object s is finished under a before b reaches it, so it must no longer count as being
    // walked. A walk that remembered every object it had met would cut b.
    const ScriptConversion whole = convertScriptValue(shared->raw());
    EXPECT_FALSE(whole.truncated);
    EXPECT_TRUE(
        same(whole.value, ScriptObject{{"a", ScriptObject{{"v", 1}}}, {"b", ScriptObject{{"v", 1}}}}));
}

TEST(ScriptConversionTest, AGetterThatNeverReturnsIsEndedByTheWatchdog) {
    ScriptContext context;
    // Evaluating this only builds the object. The endless loop starts when the conversion reads
    // stuck, so it is the walk that the watchdog must end.
    auto handle = context.evaluate("({ok: 1, get stuck() { for (;;) {} }})");
    ASSERT_TRUE(handle) << handle.error().message;
    const ScriptConversion conversion = convertScriptValue(handle->raw());
    EXPECT_TRUE(conversion.truncated);
    // The member ok comes before stuck, yet nothing of it is returned: a walk that was ended gives
    // no partial tree.
    EXPECT_TRUE(conversion.value.isUndefined());
    EXPECT_TRUE(same(evaluated(context, "[1]"), ScriptArray{1}));
}

TEST(ScriptConversionTest, ValuesOfAContextMadeElsewhereConvertToo) {
    // Made directly through the engine's API, without a ScriptContext, to show that the conversion
    // needs only the value. Both calls return new references, which the pointers adopt.
    auto context = adoptGObject(jsc_context_new());
    auto value = adoptGObject(jsc_context_evaluate(context.get(), "({a: [1, NaN, 'x'], b: null})", -1));
    const ScriptConversion conversion = convertScriptValue(value.get());
    EXPECT_FALSE(conversion.truncated);
    EXPECT_TRUE(same(conversion.value, ScriptObject{{"a", ScriptArray{1, nan, "x"}}, {"b", ScriptNull{}}}));
}

TEST(ScriptConversionTest, ContextsRunOnWorkerThreadsAndOnlyTreesLeaveThem) {
    ScriptValue results[2];
    {
        // The threads join when this array is destroyed at the end of the block, so the results
        // can be read after it without a lock. Each worker writes only its own element.
        std::jthread workers[2];
        for (int i = 0; i < 2; ++i)
            workers[i] = std::jthread([i, &results] {
                // The context lives and dies on the worker; evaluated() has turned the value into
                // a tree before the context goes.
                ScriptContext context;
                results[i] =
                    evaluated(context, "let sum = 0; for (let k = 0; k < 10000; ++k) sum += k; [sum, " +
                                           std::to_string(i) + "]");
            });
    }
    // The sum of 0 to 9999 is 9999 * 10000 / 2 = 49995000.
    EXPECT_TRUE(same(results[0], ScriptArray{49995000, 0}));
    EXPECT_TRUE(same(results[1], ScriptArray{49995000, 1}));
}

TEST(ScriptConversionDeathTest, AValueIsRefusedOnAThreadThatDoesNotOwnItsContext) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which is unreliable once the process has several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ScriptContext context;
            auto handle = context.evaluate("({a: 1})");
            std::jthread([&] { handle->toValue(); }).join();
        },
        "only on the thread that owns its context");
}

} // namespace
} // namespace kv::platform
