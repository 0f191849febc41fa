/*
 * Checks the conversion rules end to end, by running small programs through a real JSAgentRunner
 * and comparing the outcome it returns. The typed helper writes a value so that its kind shows in
 * the text, which lets one table cover both the value and the kind it was stored as. Two further
 * tests cover what a typed run leaves unchanged in the runner, and the number reader on its own.
 */
#include "app/agents/runners/ScriptReturnType.h"
#include "app/agents/runners/JSAgentRunner.h"

#include "agent/Core/ReturnValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace kv::app {
namespace {

using agent::OutcomeType;

// The value with its kinds visible: Bool true/false, Double as 3.0, integers bare, texts quoted.
std::string typed(const agent::Value& value) {
    // Each get asks for one exact kind, so an integer 3 prints as "3" and a double 3 as "3.0"; a
    // conversion that yields the wrong kind fails the comparison.
    if (const bool* b = value.get<bool>())
        return *b ? "true" : "false";
    if (const double* d = value.get<double>()) {
        // Handled apart because the C library may print a NaN with a sign, and because NaN does
        // not compare equal to itself, whereas the text "nan" does.
        if (std::isnan(*d))
            return "nan";
        char text[32];
        // One decimal is enough for the values in the table; a row with 2.25 would need more
        // digits to be told from its neighbours.
        std::snprintf(text, sizeof text, "%.1f", *d);
        return text;
    }
    if (const int64_t* i = value.get<int64_t>())
        return std::to_string(*i);
    // The quotes tell the text "4.5" from the number 4.5 and the text "undefined" from a missing
    // value.
    if (const std::string* s = value.string())
        return "\"" + *s + "\"";
    if (const agent::List* list = value.list()) {
        std::string out = "[";
        for (std::size_t i = 0; i < list->size(); ++i)
            out += (i ? ", " : "") + typed((*list)[i]);
        return out + "]";
    }
    return value.isNil() ? "nil" : agent::stringifyValue(value);
}

// One row per declared type and value shape: the result, the value as text and the type name.
TEST(ScriptReturnTypeTest, TheCompletionValueIsConvertedByTheDeclaredType) {
    struct Case {
        const char* name;
        const char* type;
        const char* program;
        OutcomeType result;
        std::string value; // stringifyValue of the return value
        std::string typeName;
    };
    // The expected value is written in the form typed() produces. Rows come in pairs where a rule
    // has an edge: a value that converts, and a near miss that keeps the default, falls back to
    // text or picks the other type name.
    const Case cases[] = {
        {"number", "number", "return 3", OutcomeType::success, "3.0", "Double"},
        {"number from a text is not a number", "number", "return 'xyz'", OutcomeType::success, "nan",
         "Double"},
        {"boolean by truthiness", "boolean", "return 'x'", OutcomeType::success, "true", "Bool"},
        {"boolean of undefined", "boolean", "", OutcomeType::success, "false", "Bool"},
        {"string of a thrown program", "string", "throw new Error('x')", OutcomeType::success,
         "\"undefined\"", "String"},
        {"string of a number", "string", "return 4.5", OutcomeType::success, "\"4.5\"", "String"},
        {"[boolean]", "[boolean]", "return [true, false]", OutcomeType::success, "[true, false]", "[Bool]"},
        {"[boolean] with a text keeps the default", "[boolean]", "return [true, 'no']", OutcomeType::unknown,
         "nil", "nil"},
        {"[number] flat", "[number]", "return [1, 2.5]", OutcomeType::success, "[1.0, 2.5]", "[Double]"},
        {"[number] nested with numeric texts", "[number]", "return [[1, '2', 'x', ' 3'], [3.5]]",
         OutcomeType::success, "[[1.0, 2.0], [3.5]]", "[[Double]]"},
        {"[number] empty", "[number]", "return []", OutcomeType::success, "[]", "[[Double]]"},
        {"[number] of no array keeps the default", "[number]", "return 7", OutcomeType::unknown, "[]",
         "[Double]"},
        {"[[number]] has no default", "[[number]]", "return 'x'", OutcomeType::unknown, "nil", "nil"},
        {"[string] flat", "[string]", "return ['a', 'b']", OutcomeType::success, "[\"a\", \"b\"]",
         "[String]"},
        {"[string] nested, inner values as text", "[string]", "return [['a', 1], [true]]",
         OutcomeType::success, "[[\"a\", \"1\"], [\"true\"]]", "[[String]]"},
        {"[string] of a single text", "[string]", "return 'xyz'", OutcomeType::success, "[\"xyz\"]",
         "[String]"},
        {"[[string]] of a mixed array", "[[string]]", "return ['a', 1]", OutcomeType::success, "[\"a,1\"]",
         "[String]"},
        {"undeclared takes the runner's result", "undefined", "return 5", OutcomeType::success, "nil", "nil"},
        {"type names are case-sensitive", "String", "return 'x'", OutcomeType::success, "nil", "nil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runner for each row, so no stored result carries over; that is why the rows
        // without a known type expect nil.
        auto runner = std::move(*JSAgentRunner::create({}));
        const auto outcome = runner->run(c.program, c.type);
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_EQ(typed(outcome->returnValue()), c.value);
        EXPECT_EQ(outcome->returnValueType(), c.typeName);
        // Holds for the throwing row too: the exception does not show up among the outcome's
        // messages.
        EXPECT_TRUE(outcome->messages().empty());
        EXPECT_FALSE(runner->isRunning());
    }
}

// Two verdicts are kept apart here. The outcome is a success because undefined converts to a text,
// while executionSuccessful reports that the program itself threw.
TEST(ScriptReturnTypeTest, AThrownProgramIsRecordedButTheStoredCodeIsLeftAlone) {
    auto runner = std::move(*JSAgentRunner::create({}));
    // The run without a declared type supplies the stored code that the typed run must not
    // replace.
    ASSERT_TRUE(runner->run("return 1"));
    const std::string stored = runner->code();
    const auto outcome = runner->run("throw new Error('x')", "string");
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_FALSE(runner->executionSuccessful());
    EXPECT_EQ(runner->code(), stored);
    runner->setResult(agent::Value("kept"));
    // With an unknown type the program's 1 is passed over for the result set just before, which
    // also shows that setResult survives a later run.
    EXPECT_EQ(typed(runner->run("return 1", "undefined")->returnValue()), "\"kept\"");
}

TEST(ScriptReturnTypeTest, WholeNumbersReadInTheCLocale) {
    struct Case {
        const char* text;
        std::optional<double> number;
    };
    // The refused rows cover each way out of the reader: an empty text, a leading space, a
    // trailing space, a comma where the C locale expects a point, and no digits at all. The
    // accepted values are exact in binary, so plain equality works.
    const Case cases[] = {{"2", 2.0},           {"-1.5e2", -150.0},   {"", std::nullopt},
                          {" 3", std::nullopt}, {"3 ", std::nullopt}, {"1,5", std::nullopt},
                          {"x", std::nullopt},  {"0x10", 16.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readWholeNumber(c.text), c.number);
    }
}

} // namespace
} // namespace kv::app
