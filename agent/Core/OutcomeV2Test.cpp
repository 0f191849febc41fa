/*
 * Pins down how an outcome merges, copies and converts, and the texts of outcome kinds. The merge
 * tests build outcomes through make() and check the getters after update() or copy(). The
 * conversion tests work from a table of values and type texts, with further tests for the failure
 * message and the list's element type. One test writes from several threads, and the last throws
 * an OutcomeError to see which outcome it carries.
 */
#include "agent/Core/OutcomeV2.h"

#include "agent/Core/ElementRef.h"

#include <gtest/gtest.h>

#include <thread>

namespace kv::agent {
namespace {

// Supplies just the one pure virtual method, enough for a non-null element handle in the
// conversion table.
struct FakeElement : ElementRef {
    std::string description() const override { return "button OK"; }
};

// Unwraps the failure outcome that typedReturnValue() returns inside a Value. When the value is no
// outcome, or the message count is not one, it returns a bracketed text, so the caller's
// comparison fails with a readable reason.
std::string failureMessage(const Value& v) {
    auto* outcome = v.get<OutcomePtr>();
    if (!outcome)
        return "<not an outcome>";
    EXPECT_EQ((*outcome)->result(), OutcomeType::failure);
    auto messages = (*outcome)->messages();
    return messages.size() == 1 ? messages[0] : "<" + std::to_string(messages.size()) + " messages>";
}

TEST(OutcomeV2, UpdateWithUnknownKeepsResultButStoresValue) {
    auto o = OutcomeV2::make(OutcomeType::success);
    // The unknown result must leave success standing while the value and type go in.
    o->update(OutcomeType::unknown, Value("v"), "String");
    EXPECT_EQ(o->result(), OutcomeType::success);
    EXPECT_EQ(*o->returnValue().string(), "v");
    EXPECT_EQ(o->returnValueType(), "String");

    // A known result replaces the old one, and a nil value clears the stored "v".
    o->update(OutcomeType::failure, Value{}, "nil");
    EXPECT_EQ(o->result(), OutcomeType::failure);
    EXPECT_TRUE(o->returnValue().isNil());
}

TEST(OutcomeV2, CopyAppendsTheOthersMessagesAfterOurOwn) {
    auto mine = OutcomeV2::make(OutcomeType::failure, {"a", "b", "c"});
    auto other = OutcomeV2::make(OutcomeType::success, {"d"}, Value(int64_t{7}), "int");
    mine->copy(*other);
    // Result, value and type are replaced, whereas messages accumulate: three of our own, then the
    // other's one.
    EXPECT_EQ(mine->messages(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(mine->result(), OutcomeType::success);
    EXPECT_EQ(*mine->returnValue().get<int64_t>(), 7);
    EXPECT_EQ(mine->returnValueType(), "int");
    // The source keeps its message, since copy() moves strings out of a snapshot and not out of
    // the other outcome.
    EXPECT_EQ(other->messages().size(), 1u);
}

// Would hang or fail if copy() held its own lock while reading the source, because both are the
// same mutex here. The snapshot is taken before the append, so "x" is doubled once and the loop
// does not chase its own additions.
TEST(OutcomeV2, CopyFromItselfDoublesMessagesWithoutDeadlock) {
    auto o = OutcomeV2::make(OutcomeType::success, {"x"});
    o->copy(*o);
    EXPECT_EQ(o->messages(), (std::vector<std::string>{"x", "x"}));
}

TEST(OutcomeV2, AddMessageKeepsDuplicatesAndLastMessagesIsOldestFirst) {
    auto o = OutcomeV2::make();
    for (const char* m : {"1", "2", "2", "3", "4", "5", "6"})
        o->addMessage(m);
    EXPECT_EQ(o->messageCount(), 7u);
    // Of the seven messages the last five start at the second "2", which shows that equal
    // neighbours are not merged.
    EXPECT_EQ(o->lastMessages(5), (std::vector<std::string>{"2", "3", "4", "5", "6"}));
    EXPECT_EQ(o->lastMessages(50).size(), 7u);
}

// Four threads append 500 messages each, 2000 in all. That stays below the 5000 lines the log
// keeps at its head by default, so nothing is dropped and the count is exact.
TEST(OutcomeV2, ConcurrentWritersLoseNoMessage) {
    auto o = OutcomeV2::make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                o->appendMessage("m");
                // Updating in the same loop makes the value and type fields contend for the mutex
                // along with the messages.
                o->update(OutcomeType::unknown, Value(i), "int");
            }
        });
    // Joining first makes the count final before it is read.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(o->messageCount(), 2000u);
}

TEST(OutcomeV2, TypedReturnValueConversions) {
    auto element = std::make_shared<FakeElement>();
    struct Case {
        const char* name;
        Value value;
        const char* type;
        Value::Kind expectKind; // nil: expect the failure outcome
    };
    // Rows come in pairs where a near miss matters: 5 passes as "int" but 5.0 does not, and 2.5f
    // passes as "float" but not as "double". A dictionary holding an integer passes as "dict" and
    // fails as "[String:String]".
    const Case cases[] = {
        {"string", Value("hi"), "String", Value::Kind::string},
        {"capitals", Value("hi"), "STRING", Value::Kind::string},
        {"string list", Value(List({Value("a"), Value("b")})), "[String]", Value::Kind::list},
        {"mixed list is not [string]", Value(List({Value("a"), Value(1)})), "[String]", Value::Kind::nil},
        {"string map", Value(Dictionary{{"k", Value("v")}}), "[String:String]", Value::Kind::dictionary},
        {"map with blank after colon", Value(Dictionary{{"k", Value("v")}}), "[String: String]",
         Value::Kind::nil},
        {"string map with int value", Value(Dictionary{{"k", Value(1)}}), "[String:String]",
         Value::Kind::nil},
        {"int", Value(5), "int", Value::Kind::integer},
        {"double is not int", Value(5.0), "int", Value::Kind::nil},
        {"bool", Value(true), "bool", Value::Kind::boolean},
        {"boolean", Value(false), "Boolean", Value::Kind::boolean},
        {"int is not bool", Value(1), "bool", Value::Kind::nil},
        {"double", Value(2.5), "double", Value::Kind::float64},
        {"float is not double", Value(2.5f), "double", Value::Kind::nil},
        {"float", Value(2.5f), "float", Value::Kind::float32},
        {"dict", Value(Dictionary{{"k", Value(1)}}), "dict", Value::Kind::dictionary},
        {"dictionary", Value(Dictionary{{"k", Value(1)}}), "Dictionary", Value::Kind::dictionary},
        {"int-keyed is not dict", Value(Dictionary(Dictionary::KeyType::integer)), "dict", Value::Kind::nil},
        {"element", Value(ElementPtr(element)), "UIElement", Value::Kind::element},
        {"element list", Value(List({Value(ElementPtr(element))})), "[element]", Value::Kind::list},
        {"point", Value(platform::Point{1, 2}), "CGPoint", Value::Kind::point},
        {"empty type", Value("hi"), "", Value::Kind::nil},
        {"unknown type", Value("hi"), "text", Value::Kind::nil},
        {"absent value", Value{}, "string", Value::Kind::nil},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = OutcomeV2::make(OutcomeType::success, {}, c.value, c.type);
        Value typed = o->typedReturnValue();
        // Here nil is only the table's mark for a refusal; the call itself then returns a Value
        // holding an outcome, not a nil one.
        if (c.expectKind == Value::Kind::nil) {
            EXPECT_EQ(typed.kind(), Value::Kind::outcome);
        } else {
            EXPECT_EQ(typed.kind(), c.expectKind);
        }
    }
}

// Covers both ways to fail: no value at all, and a value of the wrong kind.
TEST(OutcomeV2, TypedReturnValueFailureMessage) {
    auto absent = OutcomeV2::make(OutcomeType::success, {}, Value{}, "int");
    EXPECT_EQ(failureMessage(absent->typedReturnValue()), "failed to get Return value: nil from type int");
    // The boolean true prints as 1 inside the list, hence "[1, 1]" in the expected text.
    auto wrong = OutcomeV2::make(OutcomeType::success, {}, Value(List({Value(1), Value(true)})), "String");
    EXPECT_EQ(failureMessage(wrong->typedReturnValue()),
              "failed to get Return value: [1, 1] from type String");
}

// The list is built without naming an element type, so the string type seen at the end must come
// from the conversion.
TEST(OutcomeV2, StringListConversionIsTypedAsStrings) {
    auto o = OutcomeV2::make(OutcomeType::success, {}, Value(List({Value("a")})), "[string]");
    Value typed = o->typedReturnValue();
    ASSERT_TRUE(typed.list());
    EXPECT_EQ(typed.list()->elementType(), List::ElementType::string);
}

TEST(OutcomeType, RawTextsAndCaseNames) {
    EXPECT_EQ(outcomeTypeFromString("Wrong State"), OutcomeType::wrongState);
    // "success" is the case name; the raw text is "Success", so parsing finds no match.
    EXPECT_EQ(outcomeTypeFromString("success"), std::nullopt);
    EXPECT_EQ(outcomeTypeFromString("early return"), OutcomeType::earlyReturn);
    EXPECT_EQ(caseName(OutcomeType::missingPrimitive), "missingPrimitive");
    EXPECT_EQ(toString(OutcomeType::unknown), "Unknown Outcome");
}

TEST(OutcomeError, CarriesTheSharedOutcome) {
    auto o = OutcomeV2::make(OutcomeType::success);
    try {
        throw OutcomeError::earlyReturn(o);
    } catch (const OutcomeError& e) {
        EXPECT_EQ(e.kind(), OutcomeError::Kind::earlyReturn);
        // Compares the shared pointers, so the handler must receive the very same outcome and not
        // an equal one.
        EXPECT_EQ(e.outcome(), o);
    }
}

} // namespace
} // namespace kv::agent
