/*
 * Evaluates small scripts in a ScriptContext and checks what convertJSValue, convertJSArray and
 * convertJSObject make of the results. Both tests walk a table of snippets. The first also
 * captures the log, because a NaN turned into text has to leave one warning, while other
 * conversions stay silent. Results are compared through `same`, since expected values may contain
 * NaN, which never equals itself.
 */
#include "app/services/ScriptValueConversion.h"

#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::app {
namespace {

using platform::ScriptArray;
using platform::ScriptContext;
using platform::ScriptNull;
using platform::ScriptObject;
using platform::ScriptUndefined;
using platform::ScriptValue;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Equality that takes NaN as equal to NaN, so that tables can expect it.
bool same(const ScriptValue& a, const ScriptValue& b) {
    // The kinds must match before anything else is read: the code below dereferences b's number,
    // array or object after testing only a's.
    if (a.kind() != b.kind())
        return false;
    if (const double* x = a.number())
        return (std::isnan(*x) && std::isnan(*b.number())) || *x == *b.number();
    if (const ScriptArray* x = a.array())
        return std::equal(x->begin(), x->end(), b.array()->begin(), b.array()->end(), same);
    // Members are compared pairwise in iteration order, so a match needs the same keys at the same
    // positions, not just the same set of keys.
    if (const ScriptObject* x = a.object())
        return std::equal(
            x->begin(), x->end(), b.object()->begin(), b.object()->end(),
            [](const auto& m, const auto& n) { return m.key == n.key && same(m.value, n.value); });
    return a == b;
}

const char* const nanWarning = "Converting NaN return value to String for verification.";

TEST(ScriptValueConversionTest, ScriptResultsBecomeNativeValues) {
    struct Case {
        const char* code;
        std::optional<ScriptValue> expected;
        // Rows that leave this out expect a conversion that logs nothing.
        std::size_t warnings = 0;
    };
    // Where a value sits decides its fate. Outside an object, NaN becomes the text "NaN" with one
    // warning each, and undefined entries and holes vanish from arrays: "[1, undefined, 2, , 3]"
    // gives 1, 2, 3. Inside an object NaN stays a number without a warning, undefined members are
    // dropped, and an undefined array entry keeps its place as null.
    const Case cases[] = {
        {"undefined", std::nullopt},
        {"null", ScriptNull{}},
        {"false", false},
        {"'done'", "done"},
        {"3.25", 3.25},
        {"NaN", "NaN", 1},
        {"0 / 0", "NaN", 1},
        {"Infinity", infinity},
        {"-Infinity", -infinity},
        {"Symbol('x')", std::nullopt},
        {"[[1, 2], [3]]", ScriptArray{ScriptArray{1, 2}, ScriptArray{3}}},
        {"[]", ScriptArray{}},
        {"[1, undefined, 2, , 3]", ScriptArray{1, 2, 3}},
        {"[NaN, [NaN]]", ScriptArray{"NaN", ScriptArray{"NaN"}}, 2},
        {"[null, {a: NaN}]", ScriptArray{ScriptNull{}, ScriptObject{{"a", nan}}}},
        {"({a: NaN})", ScriptObject{{"a", nan}}},
        {"({a: undefined, b: 1})", ScriptObject{{"b", 1}}},
        {"({a: {b: undefined, c: [undefined, NaN]}})",
         ScriptObject{{"a", ScriptObject{{"c", ScriptArray{ScriptNull{}, nan}}}}}},
        {"({x: Infinity, y: 'NaN', z: [[]]})",
         ScriptObject{{"x", infinity}, {"y", "NaN"}, {"z", ScriptArray{ScriptArray{}}}}},
        {"({})", ScriptObject{}},
    };
    ScriptContext context;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto handle = context.evaluate(c.code);
        ASSERT_TRUE(handle) << handle.error().message;
        // Made anew for each row and only after the script has run, so the counts below cover this
        // one conversion.
        ScopedLoggerCapture capture;
        const auto converted = convertJSValue(*handle);
        // Fatal on a mismatch, because *c.expected below is read on the strength of converted
        // alone.
        ASSERT_EQ(converted.has_value(), c.expected.has_value());
        if (converted) {
            EXPECT_TRUE(same(*converted, *c.expected));
        }
        const auto warnings = capture.texts(LogLevel::warning);
        EXPECT_EQ(warnings.size(), c.warnings);
        for (const auto& warning : warnings)
            EXPECT_EQ(warning, nanWarning);
        // With the warnings already counted, an equal total means that no line of another level
        // was written.
        EXPECT_EQ(capture.lines().size(), c.warnings) << "no other log lines";
    }
}

TEST(ScriptValueConversionTest, ArrayAndObjectCasesStandAlone) {
    // Each snippet goes through both conversions, so a row also says what the one of the wrong
    // kind returns: an empty container. Numbers and null give empty results from both.
    struct Case {
        const char* code;
        ScriptArray array;
        ScriptObject object;
    };
    const Case cases[] = {
        {"[undefined, NaN, 'a']", ScriptArray{"NaN", "a"}, ScriptObject{}},
        {"({k: undefined, n: NaN})", ScriptArray{}, ScriptObject{{"n", nan}}},
        {"7", ScriptArray{}, ScriptObject{}},
        {"null", ScriptArray{}, ScriptObject{}},
    };
    ScriptContext context;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto handle = context.evaluate(c.code);
        ASSERT_TRUE(handle) << handle.error().message;
        EXPECT_TRUE(same(convertJSArray(*handle), c.array));
        EXPECT_TRUE(same(convertJSObject(*handle), c.object));
    }
}

} // namespace
} // namespace kv::app
