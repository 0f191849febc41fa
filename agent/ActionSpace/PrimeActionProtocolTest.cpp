/*
 * Exercises the default table of primitives that a controller offers, and the guard put around an
 * action. Most tests build a TestController, look an action up by name, call it with a Dictionary
 * and unpack the optional Value with outcomeOf. The controller logs each requirement call with its
 * arguments, so a test can tell which behaviour an entry reached. Fake clock and clipboard go in
 * through PrimitiveEnvironment before the controller is built. The last test needs no table: it
 * hands throwing lambdas straight to guardedAction.
 */
#include "agent/ActionSpace/PrimeActionProtocol.h"

#include "agent/ActionSpace/Primitives/tests/TestController.h"
#include "platform/clipboard/fake/FakeClipboard.h"
#include "platform/core/fake/FakeClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kv::agent {
namespace {

using test::outcomeOf;
using test::TestController;
using ::testing::ElementsAre;

// Reduces a table to its set of keys, so that the comparison depends on neither the actions nor
// the table's order.
std::set<std::string> namesOf(const PrimitiveTable& table) {
    std::set<std::string> names;
    for (const auto& [name, action] : table)
        names.insert(name);
    return names;
}

// Comparing whole sets catches an extra name as well as a missing one, so adding or removing a
// primitive means changing this list too.
TEST(DefaultPrimitiveTableTest, HoldsExactlyTheThirtyFiveNames) {
    auto controller = std::make_shared<TestController>();
    const std::set<std::string> expected = {"Open",
                                            "open",
                                            "Type",
                                            "SetValue",
                                            "Click",
                                            "click",
                                            "Respond",
                                            "respond",
                                            "ConceptsExist",
                                            "GetAttributesOfElements",
                                            "GetContent",
                                            "GetElements",
                                            "GetStructuredDescription",
                                            "LLM",
                                            "GetCells",
                                            "GetCellValue",
                                            "GetCellLabel",
                                            "GetDictFromJson",
                                            "GetJSONFromDict",
                                            "SoftDictLookup",
                                            "CopyToClipboard",
                                            "copyToClipboard",
                                            "GetFromClipboard",
                                            "getFromClipboard",
                                            "Wait",
                                            "wait",
                                            "WaitForConcepts",
                                            "SaveScreenshot",
                                            "ScreenshotToClipboard",
                                            "GetCellIndices",
                                            "GetTableColumn",
                                            "ReadFile",
                                            "WriteToFile",
                                            "Done",
                                            "Fail"};
    // A set swallows duplicates, so a name listed twice above would leave 34 entries and stop the
    // test here, before the table is compared.
    ASSERT_EQ(expected.size(), 35u);
    EXPECT_EQ(namesOf(controller->makeDefaultPrimitives()), expected);
}

// Lookup is by exact name. Case counts ("done" misses although "Done" exists), so does the plural
// (ConceptExists against ConceptsExist), and the leading space of " Open" is not trimmed.
TEST(DefaultPrimitiveTableTest, NamesThatAreEasilyConfusedAreAbsent) {
    auto controller = std::make_shared<TestController>();
    for (const char* name :
         {"type", "setValue", "done", "fail", "OPEN", "ConceptExists", "GetAttributeOfElement",
          "GetPageContent", "Move", "move", "Shortcut", "press", "", " Open"}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(controller->getPrimitiveAction(name), std::nullopt) << name;
        // The miss is announced with the name exactly as given; for the empty name the line
        // therefore holds two spaces in a row.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Primitive action " + std::string(name) + " not found.\n");
    }
}

// Each two-spelling pair runs the same behaviour; requirement entries pass the arguments unchanged.
TEST(DefaultPrimitiveTableTest, TwinsAndRequirementsForwardTheArguments) {
    struct Case {
        std::vector<const char*> names;
        // Name under which the controller logs the call. It can differ from the table name: both
        // Open and open log "open", and LLM logs "llm".
        const char* requirement;
    };
    const std::vector<Case> cases = {
        {{"Open", "open"}, "open"},
        {{"Type"}, "type"},
        {{"Click", "click"}, "click"},
        {{"Respond", "respond"}, "respond"},
        {{"ConceptsExist"}, "conceptsExist"},
        {{"GetContent"}, "getContent"},
        {{"GetElements"}, "getElements"},
        {{"LLM"}, "llm"},
        {{"SaveScreenshot"}, "saveScreenshot"},
        {{"ScreenshotToClipboard"}, "screenshotToClipboard"},
        {{"WaitForConcepts"}, "waitForConcepts"},
    };
    for (const auto& c : cases) {
        for (const char* name : c.names) {
            // A new controller for each name starts with an empty log, which the check for exactly
            // one call relies on.
            auto controller = std::make_shared<TestController>();
            // The unlabelled argument sits under the empty key. Both entries go to each primitive,
            // and both have to arrive with nothing added.
            Dictionary args{{"", Value("Send")}, {"withVision", Value(true)}};
            auto action = controller->getPrimitiveAction(name);
            ASSERT_TRUE(action) << name;
            auto outcome = outcomeOf((*action)(args));
            ASSERT_TRUE(outcome) << name;
            EXPECT_EQ(outcome->messages(), std::vector<std::string>{std::string("ran ") + c.requirement})
                << name;
            auto calls = controller->calls();
            ASSERT_EQ(calls.size(), 1u) << name;
            EXPECT_EQ(calls[0].first, c.requirement);
            EXPECT_EQ(calls[0].second.size(), 2u);
            EXPECT_EQ(*calls[0].second.find("")->string(), "Send");
        }
    }
}

TEST(DefaultPrimitiveTableTest, ClipboardAndWaitTwinsBehaveAlike) {
    platform::FakeClock clock;
    PrimitiveEnvironment env;
    // The environment holds only the address of the clock, so the clock is declared first and is
    // destroyed after env and the controller.
    env.clock = &clock;
    env.clipboard = std::make_shared<platform::FakeClipboard>();
    auto controller = std::make_shared<TestController>(env);
    auto table = controller->primitives();
    for (auto [upper, lower] : {std::pair{"CopyToClipboard", "copyToClipboard"}, {"Wait", "wait"}}) {
        // One dictionary serves both pairs: the copy entries read text, the wait entries read
        // waitTime.
        Dictionary args{{"text", Value("abc")}, {"waitTime", Value(2)}};
        auto a = outcomeOf(table.at(upper)(args));
        auto b = outcomeOf(table.at(lower)(args));
        ASSERT_TRUE(a && b) << upper;
        EXPECT_EQ(a->result(), b->result()) << upper;
        EXPECT_EQ(a->messages(), b->messages()) << upper;
    }
    // Depends on the copy made in the loop above. Reading the clipboard gives bare text, not an
    // outcome, so the result is not unpacked with outcomeOf.
    EXPECT_EQ(*table.at("GetFromClipboard")({})->string(), "abc");
    EXPECT_EQ(*table.at("getFromClipboard")({})->string(), "abc");
}

// Done ignores its arguments. Fail takes its message only from a String under the empty key, so a
// labelled message or the Int 42 falls back to "Subtask failed."
TEST(DefaultPrimitiveTableTest, EndMarkers) {
    auto controller = std::make_shared<TestController>();
    auto table = controller->primitives();
    struct Case {
        const char* name;
        Dictionary args;
        OutcomeType result;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"Done", {}, OutcomeType::success, "Subtask is done."},
        {"Done", {{"", Value("anything")}}, OutcomeType::success, "Subtask is done."},
        {"Fail", {}, OutcomeType::failure, "Subtask failed."},
        {"Fail", {{"", Value("page did not load")}}, OutcomeType::failure, "page did not load"},
        {"Fail", {{"message", Value("labelled")}}, OutcomeType::failure, "Subtask failed."},
        {"Fail", {{"", Value(42)}}, OutcomeType::failure, "Subtask failed."},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        auto outcome = outcomeOf(table.at(c.name)(c.args));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "built with its message, no console line";
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->result(), c.result) << c.name << " " << c.message;
        EXPECT_THAT(outcome->messages(), ElementsAre(c.message));
        // An end marker carries no return value; the result and the single message are all a
        // caller gets.
        EXPECT_EQ(outcome->returnValueType(), "");
        EXPECT_TRUE(outcome->returnValue().isNil());
    }
}

TEST(DefaultPrimitiveTableTest, TableIsBuiltOnEveryReadAndActionsKeepTheControllerAlive) {
    auto controller = std::make_shared<TestController>();
    // Observes the controller without owning it, so the test can see when the last owner lets go.
    std::weak_ptr<TestController> weak = controller;
    auto action = controller->getPrimitiveAction("Click");
    auto again = controller->getPrimitiveAction("Click");
    // Two lookups cost two table reads, which shows that nothing is cached between them.
    EXPECT_EQ(controller->tableReads, 2);
    ASSERT_TRUE(action);
    // Gives up the test's own reference; from here on only the looked-up actions can keep the
    // controller alive.
    controller.reset();
    EXPECT_FALSE(weak.expired()) << "the action holds its controller";
    EXPECT_EQ(outcomeOf((*action)({}))->result(), OutcomeType::success);
    EXPECT_EQ(outcomeOf((*action)({}))->result(), OutcomeType::success);
    // The log lives in the controller, so locking the weak pointer is the only way left to reach
    // it. Both runs of the same action must show up there.
    EXPECT_EQ(weak.lock()->calls().size(), 2u) << "called twice, runs twice";
    // Both actions are released before the expiry check, since one that remained would still hold
    // its share of the controller.
    action.reset();
    again.reset();
    EXPECT_TRUE(weak.expired());
}

// Covers two separate ways to a failure: the table entry on a TestController built without an
// environment, and the static PrimeActionProtocol::SetValue, which answers with a fixed message
// whatever it is given.
TEST(DefaultPrimitiveTableTest, SetValueWithoutATypingControllerFailsAndThePlaceholderRefuses) {
    auto controller = std::make_shared<TestController>();
    auto outcome = outcomeOf(controller->primitives().at("SetValue")({{"text", Value("x")}}));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    auto placeholder = PrimeActionProtocol::SetValue("x", {.withReturn = true, .waitTime = 1});
    EXPECT_EQ(placeholder->result(), OutcomeType::failure);
    EXPECT_THAT(
        placeholder->messages(),
        ElementsAre(
            "SetValue is a dummy function just for generating docstrings. Should not be calling it."));
}

// A caller of a guarded action needs no try block. An early return yields the outcome it carries;
// a standard exception, a thrown int and an early return with a null outcome all become a failure
// with one fixed message, so the text "boom" does not get through.
TEST(GuardedActionTest, NothingIsThrownOutOfAnAction) {
    // The wrongState result differs from the failure the guard produces itself, so the first case
    // passes only if this very outcome comes through.
    auto carried = OutcomeV2::make(OutcomeType::wrongState, {"carried"});
    struct Case {
        const char* name;
        PrimitiveAction action;
        OutcomeType result;
        std::vector<std::string> messages;
    };
    // The first lambda captures carried by reference, which is fine because the cases run before
    // this function ends.
    const std::vector<Case> cases = {
        {"early return gives the carried outcome",
         [&](const Dictionary&) -> std::optional<Value> { throw OutcomeError::earlyReturn(carried); },
         OutcomeType::wrongState,
         {"carried"}},
        {"a standard exception",
         [](const Dictionary&) -> std::optional<Value> { throw std::runtime_error("boom"); },
         OutcomeType::failure,
         {"an unknown error occured"}},
        {"anything else",
         [](const Dictionary&) -> std::optional<Value> { throw 7; },
         OutcomeType::failure,
         {"an unknown error occured"}},
        {"an early return without outcome",
         [](const Dictionary&) -> std::optional<Value> { throw OutcomeError::earlyReturn(nullptr); },
         OutcomeType::failure,
         {"an unknown error occured"}},
    };
    for (const auto& c : cases) {
        // Wrapping runs nothing yet; the throw happens in the second call, the one that passes the
        // empty dictionary.
        auto outcome = outcomeOf(guardedAction(c.action)({}));
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcome->result(), c.result) << c.name;
        EXPECT_EQ(outcome->messages(), c.messages) << c.name;
    }
    // The guard does not invent an outcome for an action that returns nullopt, so callers have to
    // expect an empty result as well.
    auto bare = guardedAction([](const Dictionary&) -> std::optional<Value> { return std::nullopt; })({});
    EXPECT_FALSE(bare.has_value()) << "nothing stays nothing";
}

} // namespace
} // namespace kv::agent
