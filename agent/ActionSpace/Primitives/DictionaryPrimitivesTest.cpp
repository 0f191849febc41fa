/*
 * Checks the dictionary primitives through their script-facing entry points, so argument reading
 * and result wrapping are covered along with the conversions. Most tests run a table of named
 * cases and print the name on failure. Results are largely compared as stringified text, which
 * also fixes the order of keys. Calls that write to the console run while stdout is captured, and
 * one test inspects that output.
 */
#include "agent/ActionSpace/Primitives/DictionaryPrimitives.h"

#include "agent/ActionSpace/Primitives/tests/TestController.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Core/ReturnValueText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kv::agent {
namespace {

using test::outcomeOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Passes the text under the empty key, so each call also goes through the fallback from "jsonStr".
// GoogleTest allows one stdout capture at a time, so the capture is closed before returning and
// callers must not hold one open.
std::optional<Value> fromJson(const std::string& text) {
    ::testing::internal::CaptureStdout();
    auto result = getDictFromJsonPrimitive({{"", Value(text)}}, PrimitiveEnvironment{});
    ::testing::internal::GetCapturedStdout();
    return result;
}

// nullopt: nothing returned; otherwise the stringified dictionary.
std::optional<std::string> dictText(const std::string& text) {
    auto result = fromJson(text);
    if (!result)
        return std::nullopt;
    // Nothing returned and an empty dictionary are different results: the first gives nullopt
    // above, the second reaches this point and becomes "[]".
    EXPECT_TRUE(result->dictionary() != nullptr);
    return stringifyValue(*result);
}

// Covers how the span is chosen and what the parser accepts. Text without a usable span expects
// "[]", while a span that is not a valid object expects nullopt.
TEST(GetDictFromJsonTest, CutsTheObjectOutOfFreeText) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> expected;
    };
    // The less obvious rows: 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit
    // integer, so it is expected as a double. The two depth rows place the nesting limit somewhere
    // between 100 accepted and 600 refused array levels. The nested row has "z" before "a" to show
    // that the order of the text is kept, not sorted.
    const std::vector<Case> cases = {
        {"code fence", "```json\n{\"a\": 1}\n```", "[a: 1]"},
        {"prose around", "Here you go: {\"name\": \"Ann\", \"ok\": true} hope it helps",
         "[name: Ann, ok: 1]"},
        {"two objects make an invalid span", "{\"a\":1} and later {\"b\":2}", std::nullopt},
        {"no brace gives an empty dictionary", "no json here", "[]"},
        {"closing brace before opening", "} then {", "[]"},
        {"only an opening brace", "{\"a\": 1", "[]"},
        {"malformed", "{\"a\": }", std::nullopt},
        {"a top-level array inside braces is still an object span", "{[1,2]}", std::nullopt},
        {"nested and ordered", R"({"z": {"y": [1, 2.5, null]}, "a": "x"})",
         "[z: [y: [1, 2.5, <null>]], a: x]"},
        {"big unsigned becomes a double", R"({"n": 18446744073709551615})", "[n: 1.844674407370955e+19]"},
        {"invalid UTF-8", "{\"a\": \"\xff\"}", std::nullopt},
        {"too deep", "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}", std::nullopt},
        {"deep but allowed", "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}",
         "[a: " + std::string(100, '[') + std::string(100, ']') + "]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dictText(c.input), c.expected) << c.name;
}

// A key with an explicit null must still be found, with a kind of its own, so that a script can
// tell it from a key that is not there.
TEST(GetDictFromJsonTest, ExplicitNullIsKeptApartFromAbsent) {
    auto result = fromJson(R"({"a": null})");
    ASSERT_TRUE(result && result->dictionary());
    const Value* a = result->dictionary()->find("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind(), Value::Kind::jsonNull);
}

TEST(GetDictFromJsonTest, AMegabyteArgumentIsParsed) {
    std::string big = "Sure:\n{\"items\": [";
    // Each item adds 62 characters, so filling 1048576 takes about 16900 items, well above the
    // 10000 expected below.
    while (big.size() < (1u << 20))
        big += "{\"k\": \"" + std::string(40, 'v') + "\", \"n\": 12345},";
    // The empty object follows the last comma and makes the array valid JSON. The words before and
    // after it are there to be cut off.
    big += "{}]}\nDone.";
    auto result = fromJson(big);
    ASSERT_TRUE(result && result->dictionary());
    EXPECT_GT(result->dictionary()->find("items")->list()->size(), 10000u);

    // The million brackets are never closed, so refusal is the only right answer. The point is
    // that the parser gives up in an orderly way instead of exhausting the stack.
    std::string deep = "{\"a\":" + std::string(1u << 20, '[') + "}";
    EXPECT_FALSE(fromJson(deep).has_value()) << "a megabyte of nesting is refused, not a crash";
    // The first brace opens the span and the single closing brace ends it, so the whole megabyte
    // reaches the parser, this time nested as objects.
    std::string garbage(1u << 20, '{');
    garbage += "}";
    EXPECT_FALSE(fromJson(garbage).has_value());
}

// Fixes the order of the argument keys: "jsonStr" wins when it is a string, and the empty key is
// used when it is missing or has another type. With no usable text in either, nothing is returned.
TEST(GetDictFromJsonTest, ArgumentKeys) {
    ::testing::internal::CaptureStdout();
    PrimitiveEnvironment env;
    EXPECT_FALSE(getDictFromJsonPrimitive({}, env).has_value());
    EXPECT_FALSE(getDictFromJsonPrimitive({{"", Value(3)}}, env).has_value());
    auto labelled =
        getDictFromJsonPrimitive({{"jsonStr", Value("{\"a\":1}")}, {"", Value("{\"b\":2}")}}, env);
    auto fallback = getDictFromJsonPrimitive({{"jsonStr", Value(5)}, {"", Value("{\"b\":2}")}}, env);
    // One capture spans all four calls, so the text holds the output of each; the substring checks
    // below do not depend on which call wrote it.
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(stringifyValue(*labelled), "[a: 1]");
    EXPECT_EQ(stringifyValue(*fallback), "[b: 2]") << "a wrong-typed jsonStr counts as missing";
    EXPECT_THAT(console, HasSubstr("getDictFromJson with args: "));
    EXPECT_THAT(console, HasSubstr("argument {jsonStr} is Int, not String; it counts as missing"));
}

TEST(GetJSONFromDictTest, WritesJsonOrSaysWhy) {
    PrimitiveEnvironment env;
    Dictionary inner{{"x", Value(1)}};
    struct Case {
        const char* name;
        Dictionary args;
        OutcomeType result;
        // Holds the exact JSON text for a success, and for a failure a part of the last message.
        std::string valueOrMessage;
    };
    auto element = std::shared_ptr<const ElementRef>();
    // The success rows fix the two-space indentation, the key order and the precedence of the
    // empty key. The failure rows reach the error by both routes: values that cannot be turned
    // into JSON, and a string whose bytes are not UTF-8 and so fails only when written.
    const std::vector<Case> cases = {
        {"unlabelled", {{"", Value(Dictionary{{"a", Value(1)}})}}, OutcomeType::success, "{\n  \"a\": 1\n}"},
        {"unlabelled wins over dict",
         {{"", Value(Dictionary{{"a", Value(1)}})}, {"dict", Value(Dictionary{{"b", Value(2)}})}},
         OutcomeType::success,
         "{\n  \"a\": 1\n}"},
        {"dict",
         {{"dict", Value(Dictionary{{"s", Value("t")}, {"l", Value(List::strings({"u"}))}})}},
         OutcomeType::success,
         "{\n  \"s\": \"t\",\n  \"l\": [\n    \"u\"\n  ]\n}"},
        {"missing",
         {{"d", Value(1)}},
         OutcomeType::failure,
         "GetJSONFromDict: incorrect argument [\"d\": 1]"},
        {"a point has no JSON form",
         {{"", Value(Dictionary{{"p", Value(platform::Point{1, 2})}})}},
         OutcomeType::failure,
         "GetJSONFromDict: failed to serialize"},
        {"not a number",
         {{"", Value(Dictionary{{"n", Value(std::nan(""))}})}},
         OutcomeType::failure,
         "GetJSONFromDict: failed to serialize"},
        {"text that is not UTF-8",
         {{"", Value(Dictionary{{"t", Value(std::string("\xff"))}})}},
         OutcomeType::failure,
         "GetJSONFromDict: failed to serialize"},
        {"an outcome",
         {{"", Value(Dictionary{{"o", Value(OutcomeV2::make())}})}},
         OutcomeType::failure,
         "GetJSONFromDict: failed to serialize"},
    };
    for (const auto& c : cases) {
        auto outcome = outcomeOf(getJSONFromDictPrimitive(c.args, env));
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcome->result(), c.result) << c.name;
        if (c.result == OutcomeType::success) {
            EXPECT_EQ(*outcome->returnValue().string(), c.valueOrMessage) << c.name;
            EXPECT_EQ(outcome->returnValueType(), "String");
        } else {
            // Only the last message is checked, since notes about the arguments may come before
            // it. A substring is enough because the message also contains a description of the
            // dictionary.
            EXPECT_THAT(outcome->messages().back(), HasSubstr(c.valueOrMessage)) << c.name;
        }
    }
}

// The values are chosen for what could be lost on the way: a quote and a backslash that need
// escaping, a non-ASCII letter, a negative number, a fraction and a false that must not vanish.
TEST(GetJSONFromDictTest, RoundTripThroughGetDictFromJson) {
    PrimitiveEnvironment env;
    Dictionary d{
        {"name", Value("Ann \"A\" \\ é")}, {"n", Value(-3)}, {"f", Value(0.5)}, {"ok", Value(false)}};
    // auto makes a copy of the returned Value, so it stays valid after the temporary outcome is
    // gone.
    auto json = outcomeOf(getJSONFromDictPrimitive({{"", Value(d)}}, env))->returnValue();
    auto back = fromJson(*json.string());
    ASSERT_TRUE(back);
    EXPECT_EQ(stringifyValue(*back), stringifyValue(Value(d)));
}

TEST(SoftDictLookupTest, FindsTheFirstKeyContainingTheQuery) {
    PrimitiveEnvironment env;
    // All three keys contain "name" once lowercased, so the query "name" shows that the
    // dictionary's order decides. The last key needs Unicode lowercasing to match "äö".
    Dictionary fields{
        {"Enter first name here", Value("F")}, {"Last name", Value("L")}, {"Nachname ÄÖ", Value(7)}};
    struct Case {
        const char* name;
        std::string query;
        Value value;
        std::string type;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"case-insensitive",
         "First Name",
         Value("F"),
         "String",
         {"softDictLookup query:First Name", "matched and returned F"}},
        {"first of two in order",
         "name",
         Value("F"),
         "String",
         {"softDictLookup query:name", "matched and returned F"}},
        {"unicode case", "äö", Value(7), "Int", {"softDictLookup query:äö", "matched and returned 7"}},
        {"no match",
         "phone",
         Value(),
         "nil",
         {"Query {phone} does not match any dictionary keys:\nEnter first name here\nLast name\nNachname "
          "ÄÖ"}},
        {"empty query matches nothing",
         "",
         Value(),
         "nil",
         {"Query {} does not match any dictionary keys:\nEnter first name here\nLast name\nNachname ÄÖ"}},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        auto outcome =
            outcomeOf(softDictLookupPrimitive({{"dict", Value(fields)}, {"query", Value(c.query)}}, env));
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcome->result(), OutcomeType::success) << c.name << ": a miss is a success with no value";
        EXPECT_EQ(stringifyValue(outcome->returnValue()), stringifyValue(c.value)) << c.name;
        EXPECT_EQ(outcome->returnValueType(), c.type) << c.name;
        // The whole list is compared, so an additional message, such as a note about an argument,
        // would fail the case too.
        EXPECT_EQ(outcome->messages(), c.messages) << c.name;
    }
}

TEST(SoftDictLookupTest, LongValuesAreShownTruncated) {
    PrimitiveEnvironment env;
    // One character more than the message shows: 100 are kept and the marker is added, while the
    // returned value keeps all 101.
    std::string value(101, 'v');
    ::testing::internal::CaptureStdout();
    auto outcome = outcomeOf(softDictLookupPrimitive(
        {{"dict", Value(Dictionary{{"key", Value(value)}})}, {"query", Value("k")}}, env));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome->messages().back(), "matched and returned " + std::string(100, 'v') + "...(truncated)");
    EXPECT_EQ(*outcome->returnValue().string(), value);
}

} // namespace
} // namespace kv::agent
