/*
 * Checks what a value looks like as text and how values behave when copied. One table sends each
 * of its values through the result text, the print text, the collection form and the type name, so
 * a row shows side by side where the four differ. A separate test prints a date under a fixed time
 * zone; it changes the TZ setting of the whole process and has to put it back before it ends. The
 * last tests cover lists and dictionaries after a copy, and the kind that each C++ literal gives a
 * Value.
 */
#include "agent/Core/ValueText.h"
#include "agent/Core/ElementRef.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Core/ReturnValueText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>

namespace kv::agent {
namespace {

// An element whose description is fixed. The rows that use it expect "Element(button Save)", so
// the "Element(...)" around the text has to come from the printing functions.
struct TextFakeElement : ElementRef {
    std::string description() const override { return "button Save"; }
};

// Goes through List::strings, and the row built from it expects the type name "[String]". The
// lists that the table builds from plain Values without an element type expect "[Any]".
Value strings(std::initializer_list<const char*> texts) {
    std::vector<std::string> v(texts.begin(), texts.end());
    return Value(List::strings(v));
}

// One row per value: the result text (stringifyValue), the script print text (description), the
// text inside a collection (debugDescription) and the return-value type name (valueTypeName).
TEST(ValueText, Table) {
    auto element = std::make_shared<TextFakeElement>();
    // The key type is given at construction here, unlike the rows that list text keys in braces.
    // Its row expects the key 2 without quotes in every form, even where the text "x" is quoted.
    Dictionary intKeyed(Dictionary::KeyType::integer);
    intKeyed.set(int64_t{2}, Value("x"));
    struct Case {
        const char* name;
        Value value;
        const char* stringified;
        const char* description;
        const char* debug;
        const char* typeName;
    };
    // The columns part in a few places. The result text writes true as 1 and 3.0 as "3", and an
    // empty dictionary as "[]" where the others write "[:]". A text on its own is quoted in the
    // debug column alone, but inside a list or dictionary the print text quotes it too. The rows
    // for 2^53-1 and 2^53 sit on both sides of the switch to exponent notation.
    const Case cases[] = {
        {"text", Value("a b"), "a b", "a b", "\"a b\"", "String"},
        {"empty text", Value(""), "", "", "\"\"", "String"},
        {"text with escapes", Value("q\"\n\\"), "q\"\n\\", "q\"\n\\", "\"q\\\"\\n\\\\\"", "String"},
        {"true", Value(true), "1", "true", "true", "Bool"},
        {"false", Value(false), "0", "false", "false", "Bool"},
        {"int", Value(-42), "-42", "-42", "-42", "Int"},
        {"double 3.0", Value(3.0), "3", "3.0", "3.0", "Double"},
        {"double 0.1", Value(0.1), "0.1", "0.1", "0.1", "Double"},
        {"double 1e20", Value(1e20), "1e+20", "1e+20", "1e+20", "Double"},
        {"double 100000", Value(100000.0), "100000", "100000.0", "100000.0", "Double"},
        {"double 1e-4", Value(0.0001), "0.0001", "0.0001", "0.0001", "Double"},
        {"double 1e-5", Value(0.00001), "1e-05", "1e-05", "1e-05", "Double"},
        {"double 2^53", Value(9007199254740992.0), "9007199254740992", "9.007199254740992e+15",
         "9.007199254740992e+15", "Double"},
        {"double 2^53-1", Value(9007199254740991.0), "9007199254740991", "9007199254740991.0",
         "9007199254740991.0", "Double"},
        {"negative double", Value(-2.5), "-2.5", "-2.5", "-2.5", "Double"},
        {"float 2.5", Value(2.5f), "2.5", "2.5", "2.5", "Float"},
        {"float 0.1", Value(0.1f), "0.1", "0.1", "0.1", "Float"},
        {"float 1000", Value(1000.0f), "1000", "1000.0", "1000.0", "Float"},
        {"float 2^24", Value(16777216.0f), "1.677722e+07", "1.6777216e+07", "1.6777216e+07", "Float"},
        {"absent", Value{}, "nil", "nil", "nil", "nil"},
        {"element", Value(ElementPtr(element)), "Element(button Save)", "Element(button Save)",
         "Element(button Save)", "UIElement"},
        {"list of texts", strings({"a", "b"}), "[a, b]", "[\"a\", \"b\"]", "[\"a\", \"b\"]", "[String]"},
        {"nested lists", Value(List({Value(List({Value(1), Value(2)})), Value(List({Value(3)}))})),
         "[[1, 2], [3]]", "[[1, 2], [3]]", "[[1, 2], [3]]", "[Any]"},
        {"number and absent", Value(List({Value(1), Value{}})), "[1, nil]", "[1, nil]", "[1, nil]", "[Any]"},
        {"mixed list", Value(List({Value("a"), Value(1), Value(2.5f)})), "[a, 1, 2.5]", "[\"a\", 1, 2.5]",
         "[\"a\", 1, 2.5]", "[Any]"},
        {"empty list", Value(List()), "[]", "[]", "[]", "[Any]"},
        {"list of keys", Value(List({Value("k")}, List::ElementType::key)), "[k]", "[AnyHashable(\"k\")]",
         "[AnyHashable(\"k\")]", "[AnyHashable]"},
        {"element list", Value(List({Value(ElementPtr(element))}, List::ElementType::element)),
         "[Element(button Save)]", "[Element(button Save)]", "[Element(button Save)]", "[UIElement]"},
        {"dict with bool", Value(Dictionary{{"k", Value(true)}}), "[k: 1]", "[\"k\": true]", "[\"k\": true]",
         "dictionary"},
        {"dict with list", Value(Dictionary{{"k", strings({"x"})}}), "[k: [x]]", "[\"k\": [\"x\"]]",
         "[\"k\": [\"x\"]]", "dictionary"},
        {"dict keeps insertion order", Value(Dictionary{{"z", Value(1)}, {"a", Value(2)}}), "[z: 1, a: 2]",
         "[\"z\": 1, \"a\": 2]", "[\"z\": 1, \"a\": 2]", "dictionary"},
        {"empty dict", Value(Dictionary()), "[]", "[:]", "[:]", "dictionary"},
        {"int-keyed dict", Value(intKeyed), "[2: x]", "[2: \"x\"]", "[2: \"x\"]", "dictionary"},
        {"list of dicts", Value(List({Value(Dictionary{{"a", Value(1)}})})), "[[a: 1]]", "[[\"a\": 1]]",
         "[[\"a\": 1]]", "dictionary"},
        {"point", Value(platform::Point{1, 2.5}), "(1.0, 2.5)", "(1.0, 2.5)", "(1.0, 2.5)", "CGPoint"},
        {"outcome type", Value(OutcomeType::wrongState), "wrongState", "wrongState", "wrongState",
         "OutcomeType"},
        {"json null", Value(JsonNull{}), "<null>", "<null>", "<null>", "NSNull"},
    };
    for (const auto& c : cases) {
        // Names the row in each failure message; the EXPECT checks do not stop the loop, so
        // several rows can fail in one run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stringifyValue(c.value), c.stringified);
        EXPECT_EQ(description(c.value), c.description);
        EXPECT_EQ(debugDescription(c.value), c.debug);
        EXPECT_EQ(valueTypeName(c.value), c.typeName);
    }
}

TEST(ValueText, DateIsLocalTimeWithTwentyFourHourClock) {
    // The pointer from getenv may go stale once setenv changes the variable, so the text is copied
    // first. Afterwards the pointer is used just to tell an unset TZ from one that was set, even
    // to an empty text.
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library read the new TZ; a conversion to local time need not do so by itself.
    tzset();
    // 2025-03-07 13:05:09 UTC is 14:05:09 in Berlin.
    Date date = std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours{13} +
                std::chrono::minutes{5} + std::chrono::seconds{9};
    // The result text is local time and names no zone, while the print text stays in UTC and says
    // so with +0000. An afternoon hour is used so that a 12-hour clock would show up, as 02 in
    // place of 14.
    EXPECT_EQ(stringifyValue(Value(date)), "2025-03-07 14:05:09");
    EXPECT_EQ(description(Value(date)), "2025-03-07 13:05:09 +0000");
    // The checks above are EXPECT and not ASSERT, so this runs even when one fails and later tests
    // get the old zone back.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Sharing itself is not observed here. What is checked is that writes through the copies b and e
// never reach a and d.
TEST(Value, CopiesShareListsUntilChanged) {
    List a({Value(1), Value(2)});
    List b = a;
    b.push_back(Value(3));
    b.set(0, Value(9));
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(*a[0].get<int64_t>(), 1);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(*b[0].get<int64_t>(), 9);

    Dictionary d{{"k", Value(1)}};
    Dictionary e = d;
    // Setting a key that exists replaces its value, and a new key adds an entry. So e holds k and
    // n here, and one entry is left after k is erased below.
    e.set("k", Value(2));
    e.set("n", Value(3));
    EXPECT_EQ(*d.find("k")->get<int64_t>(), 1);
    EXPECT_EQ(d.size(), 1u);
    EXPECT_EQ(*e.find("k")->get<int64_t>(), 2);
    e.erase(std::string("k"));
    EXPECT_EQ(e.size(), 1u);
}

TEST(Value, KindsAreKeptApart) {
    EXPECT_EQ(Value(1).kind(), Value::Kind::integer);
    EXPECT_EQ(Value(1.0f).kind(), Value::Kind::float32);
    EXPECT_EQ(Value(1.0).kind(), Value::Kind::float64);
    EXPECT_EQ(Value(true).kind(), Value::Kind::boolean);
    // C++ prefers turning a pointer into bool over building a std::string from it, so a Value
    // without its own handling of character pointers would store true for this text.
    EXPECT_EQ(Value("t").kind(), Value::Kind::string);
    EXPECT_EQ(Value(JsonNull{}).kind(), Value::Kind::jsonNull);
    EXPECT_EQ(Value().kind(), Value::Kind::nil);
}

} // namespace
} // namespace kv::agent
