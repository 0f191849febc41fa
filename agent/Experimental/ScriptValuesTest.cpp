/*
 * Evaluates small scripts in a real script context, converts the results and compares them as
 * text. converted joins the steps: evaluate, take the value out as a tree, pass it to swiftValue
 * and write it with shape. The cases pin down where undefined disappears and where NaN is text or
 * a number.
 */
#include "agent/Experimental/ScriptValues.h"

#include "platform/script/ScriptContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace kv::agent {
namespace {

// A value written with its kind, so that a number and a text never look alike.
std::string shape(const Value& value) {
    if (const auto* b = value.get<bool>())
        return *b ? "true" : "false";
    if (const auto* d = value.get<double>()) {
        std::ostringstream out;
        out << "num:" << *d;
        return out.str();
    }
    if (value.get<JsonNull>())
        return "null";
    if (const auto* s = value.string())
        return "\"" + *s + "\"";
    if (const auto* list = value.list()) {
        std::string out = "[";
        // No value at all cannot occur here, since the conversion has already left undefined
        // elements out.
        for (std::size_t i = 0; i < list->size(); ++i)
            out += (i ? "," : "") + shape((*list)[i]);
        return out + "]";
    }
    if (const auto* dictionary = value.dictionary()) {
        std::string out = "{";
        // A length above 1 means that a member already follows the opening brace. Members are
        // written in stored order, so the expected texts also check that b stays before a.
        for (const auto& [key, member] : *dictionary)
            out += (out.size() > 1 ? "," : "") + std::get<std::string>(key) + ":" + shape(member);
        return out + "}";
    }
    return "other";
}

std::string converted(const std::string& script) {
    // A fresh context for each script, so nothing one case defines can reach the next.
    platform::ScriptContext context;
    auto result = context.evaluate(script);
    if (!result)
        return "error: " + result.error().message;
    auto value = swiftValue(result->toValue());
    // Without quotes, so that no value differs from a script returning the text 'none'.
    return value ? shape(*value) : "none";
}

TEST(ScriptValuesTest, SwiftValueOfRealScriptValues) {
    struct Case {
        const char* script;
        std::string expected;
    } cases[] = {
        {"undefined", "none"},
        {"null", "null"},
        {"true", "true"},
        {"1.5", "num:1.5"},
        {"0/0", "\"NaN\""},
        {"1/0", "num:inf"},
        {"-1/0", "num:-inf"},
        {"'text'", "\"text\""},
        {"[1, 'a', null, undefined, NaN, [true]]", "[num:1,\"a\",null,\"NaN\",[true]]"},
        {"({b: 1, a: 'x', u: undefined, n: null, nan: NaN, list: [1, undefined], o: {c: NaN}})",
         "{b:num:1,a:\"x\",n:null,nan:num:nan,list:[num:1],o:{c:num:nan}}"},
        {"[{k: NaN}]", "[{k:num:nan}]"},
        {"({})", "{}"},
        {"(function f() {})", "{}"},
        {"Symbol('s')", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converted(c.script), c.expected) << c.script;
}

TEST(ScriptValuesTest, DictionaryOfANonObjectIsEmpty) {
    // The last value is an array, which has its own kind and does not count as an object here.
    for (const auto& value : {platform::ScriptValue(1.0), platform::ScriptValue("x"), platform::ScriptValue(),
                              platform::ScriptValue(platform::ScriptArray{1.0})})
        EXPECT_TRUE(swiftDictionary(value).empty());
}

} // namespace
} // namespace kv::agent
