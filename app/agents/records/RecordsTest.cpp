// The run and planning records: their JSON forms, what decoding refuses, and the dictionaries the
// planner sends.
#include "app/agents/records/FailedStepOutcome.h"
#include "app/agents/records/FileData.h"
#include "app/agents/records/ReplanInfo.h"
#include "app/agents/records/SubtaskOutcome.h"
#include "app/agents/records/Transition.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kv::app {
namespace {

using nlohmann::json;

// A complete page state for the tests, with address and title set and no pivotal elements. The
// values are positional, so they follow the order of the fields in PartialState.
PartialState tabState() {
    return PartialState{"https://example.test/a", "Page A", "KevoltaBrowser", {}, "<tree/>", "/9j/AA=="};
}

// Builds a transition whose outcome and explanation are fixed, so a test varies just the action
// and, where it matters, the state.
Transition step(std::string action, PartialState state = tabState()) {
    return Transition{std::move(state), std::move(action), "success", "because"};
}

// Compares whole dumped strings, so the order of the keys is checked along with the values: moving
// a key in toJson fails here even though the object would hold the same data.
TEST(TransitionRecord, JsonFormIsGolden) {
    const Transition withPage = step("click(\"Go\")");
    EXPECT_EQ(
        withPage.toJson().dump(),
        R"j({"state":{"browserURL":"https://example.test/a","browserPageTitle":"Page A",)j"
        R"j("frontmostApp":"KevoltaBrowser","pivotalElements":[],"a11yTree":"<tree/>","screenshot":"/9j/AA=="},)j"
        R"j("action":"click(\"Go\")","outcome":"success","explanation":"because"})j");

    // An absent address and title leave their keys out altogether, neither null nor "", while the
    // empty tree and screenshot are still written as "".
    PartialState bare{std::nullopt, std::nullopt, "Files", {"button Save"}, "", ""};
    EXPECT_EQ(
        bare.toJson().dump(),
        R"j({"frontmostApp":"Files","pivotalElements":["button Save"],"a11yTree":"","screenshot":""})j");
}

// Encodes, dumps, parses and decodes each record. The parsed value is a plain json, which doesn't
// keep the written key order, so decoding has to find its fields by key.
TEST(TransitionRecord, RoundTripKeepsEveryField) {
    struct Case {
        const char* name;
        PartialState state;
    };
    const Case cases[] = {
        {"page state", tabState()},
        {"no address or title", PartialState{std::nullopt, std::nullopt, "Files", {"a", "b"}, "t", "s"}},
        {"title only", PartialState{std::nullopt, "T", "Files", {}, "", ""}},
    };
    for (const auto& c : cases) {
        const Transition original = step("type(\"x\")", c.state);
        const auto decoded = Transition::fromJson(json::parse(original.toJson().dump()));
        // The error is read only when the assertion fails, because gtest evaluates the streamed
        // text on failure alone; calling error() on a result that holds a value would be
        // undefined.
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->toJson(), original.toJson()) << c.name;
        // The two optional fields are also compared directly, so that a missing address which came
        // back as an empty string would be noticed.
        EXPECT_EQ(decoded->state.browserURL, c.state.browserURL) << c.name;
        EXPECT_EQ(decoded->state.browserPageTitle, c.state.browserPageTitle) << c.name;
    }
}

// Each case spoils one thing in a record that is otherwise complete, so a refusal can be traced to
// that one change.
TEST(TransitionRecord, DecodingRefusesIncompleteRecords) {
    const json good = json::parse(step("x").toJson().dump());
    struct Case {
        const char* name;
        json input;
    };
    // These helpers work on a copy of the good record, which keeps the cases independent of one
    // another.
    auto without = [&](const char* key) {
        json j = good;
        j.erase(key);
        return j;
    };
    auto stateWithout = [&](const char* key) {
        json j = good;
        j["state"].erase(key);
        return j;
    };
    // Sets a key of the state to a value of the wrong type, such as the number 7 for the address:
    // a key that may be absent must still be a string when it is present.
    auto stateWith = [&](const char* key, json value) {
        json j = good;
        j["state"][key] = std::move(value);
        return j;
    };
    // No case drops browserURL or browserPageTitle, since a state without them is valid. The three
    // text fields beside the state are required, even though an empty text is accepted for them.
    const Case cases[] = {
        {"no state", without("state")},
        {"no action", without("action")},
        {"no outcome", without("outcome")},
        {"no explanation", without("explanation")},
        {"state lacks a11yTree", stateWithout("a11yTree")},
        {"state lacks screenshot", stateWithout("screenshot")},
        {"state lacks frontmostApp", stateWithout("frontmostApp")},
        {"state lacks pivotalElements", stateWithout("pivotalElements")},
        {"pivotal element not a string", stateWith("pivotalElements", json::array({1}))},
        {"address not a string", stateWith("browserURL", 7)},
        {"state not an object",
         [&] {
             json j = good;
             j["state"] = "s";
             return j;
         }()},
        {"action not a string",
         [&] {
             json j = good;
             j["action"] = json::array();
             return j;
         }()},
        {"not an object", json::array()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Transition::fromJson(c.input).has_value()) << c.name;

    // The counterpart to the refusals: the unchanged state decodes, so the state cases above fail
    // because of what was altered and not because the starting record was bad.
    EXPECT_TRUE(decodePartialState(good["state"]).has_value());
}

// Checks the lookup by key and the array form. The explanation is cleared first to show that an
// empty text is still returned as a value, whereas nullopt is kept for keys that text() doesn't
// serve.
TEST(TransitionRecord, DictionaryAndListForms) {
    Transition quiet = step("click(1)");
    quiet.explanation.clear();
    const auto dictionary = transitionDictionary(quiet);
    EXPECT_EQ(dictionary.text("action"), "click(1)");
    EXPECT_EQ(dictionary.text("outcome"), "success");
    EXPECT_EQ(dictionary.text("explanation"), "");
    // The state is not a text, so text() gives nothing for it; it is reached through the state
    // field instead.
    EXPECT_EQ(dictionary.text("state"), std::nullopt);
    EXPECT_EQ(dictionary.state.browserURL, quiet.state.browserURL);

    // The list keeps the order of the vector, and each element is the full record with its four
    // keys, the state nested as an object.
    const auto list = transitionsToJSONObject({step("first"), step("second")});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["action"], "first");
    EXPECT_EQ(list[1]["action"], "second");
    for (const auto& object : list) {
        EXPECT_EQ(object.size(), 4u);
        EXPECT_TRUE(object["state"].is_object());
    }
    // No transitions must give an empty array; a default-constructed JSON value would dump as
    // null.
    EXPECT_EQ(transitionsToJSONObject({}).dump(), "[]");
}

// Covers the two things the function does: joining the error into one line, and wording an error
// that has nothing to show.
TEST(FailedStepOutcome, NamesTheErrorOnOneLine) {
    struct Case {
        const char* error;
        const char* told;
    };
    // In the first case the space and the line break after "failure." become one space. In the
    // second the leading and trailing breaks vanish and the double break inside becomes one space.
    // Blanks alone count as no message, just like an empty error.
    const Case cases[] = {
        {"click: failure. \nFailed to find element with id 12",
         "failed: click: failure. Failed to find element with id 12"},
        {"\n  type: failure. \n\n the list has no option \"Mars\"\n",
         "failed: type: failure. the list has no option \"Mars\""},
        {"", "failed without a message"},
        {" \n\t", "failed without a message"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failedStepOutcome(c.error), c.told) << c.error;
}

// The description is written even when it is empty, so a file has the same three keys whatever its
// content is.
TEST(FileDataRecord, TravelsAsThreeKeys) {
    const FileData text{"a11y_tree_0.txt", "", "<tree/>"};
    // The nested braces make a JSON object with one key, because nlohmann reads a list of pairs
    // that start with a string as an object. It must be embedded as it is, not as quoted text.
    const FileData object{"action_0.json", "", {{"action", "click(1)"}}};
    EXPECT_EQ(text.toJson().dump(),
              R"j({"fileName":"a11y_tree_0.txt","description":"","fileData":"<tree/>"})j");
    EXPECT_EQ(object.toJson().dump(),
              R"j({"fileName":"action_0.json","description":"","fileData":{"action":"click(1)"}})j");
}

// Checks the golden forms, the round trip through the defaulted equality, and that a key which is
// missing or has the wrong type is refused rather than filled in.
TEST(OutcomeRecords, JsonFormsAndDecodeFailures) {
    const SubtaskOutcome subtask{"Find the price", "click(1)", "42", "success", "shown"};
    const PlanOutcome plan{"subtask(\"a\")", "done", "failure", "wrong page"};
    EXPECT_EQ(subtask.toJson().dump(),
              R"j({"subtask":"Find the price","code":"click(1)","result":"42",)j"
              R"j("verificationConclusion":"success","verificationExplanation":"shown"})j");
    EXPECT_EQ(plan.toJson().dump(),
              R"j({"code":"subtask(\"a\")","result":"done",)j"
              R"j("verificationConclusion":"failure","verificationExplanation":"wrong page"})j");
    // Comparing the result with a plain record holds only if decoding succeeded and the fields are
    // equal, so no separate has_value check is needed.
    EXPECT_EQ(SubtaskOutcome::fromJson(json::parse(subtask.toJson().dump())), subtask);
    EXPECT_EQ(PlanOutcome::fromJson(json::parse(plan.toJson().dump())), plan);

    struct Case {
        const char* name;
        json input;
    };
    json planNoExplanation = json::parse(plan.toJson().dump());
    planNoExplanation.erase("verificationExplanation");
    json planNumber = json::parse(plan.toJson().dump());
    // A number is not converted to text: 42 is refused where "42" would be accepted.
    planNumber["result"] = 42;
    json planNull = json::parse(plan.toJson().dump());
    // Null is refused here, unlike the address and title of a state, where null means absent.
    planNull["code"] = nullptr;
    const Case planCases[] = {
        {"no verificationExplanation", planNoExplanation},
        {"number result", planNumber},
        {"null code", planNull},
        {"array", json::array()},
        {"empty object", json::object()},
    };
    for (const auto& c : planCases)
        EXPECT_FALSE(PlanOutcome::fromJson(c.input).has_value()) << c.name;

    // The key that sets a subtask outcome apart from a plan outcome is required like the others.
    json subtaskNoText = json::parse(subtask.toJson().dump());
    subtaskNoText.erase("subtask");
    EXPECT_FALSE(SubtaskOutcome::fromJson(subtaskNoText).has_value());
    // A plan outcome lacks "subtask": it is not a subtask outcome.
    EXPECT_FALSE(SubtaskOutcome::fromJson(json::parse(plan.toJson().dump())).has_value());
}

// Pins which keys appear and in what order. The first two are written even when empty, and
// subtaskHistory appears as soon as there is either a failed subtask or a completed one.
TEST(ReplanInfoRecord, DictionaryForms) {
    struct Case {
        const char* name;
        std::vector<PlanOutcome> plans;
        std::vector<std::string> incomplete;
        std::optional<SubtaskOutcome> failed;
        std::vector<std::string> completed;
        std::string expected;
    };
    const SubtaskOutcome failed{"Open cart", "click(2)", "error", "failure", "no cart"};
    const Case cases[] = {
        {"nothing tried yet: two keys",
         {},
         {"a", "b"},
         std::nullopt,
         {},
         R"j({"planHistory":[],"incompleteSubtasks":["a","b"]})j"},
        {"failed subtask and three completed",
         {},
         {},
         failed,
         {"one", "two", "three"},
         R"j({"planHistory":[],"incompleteSubtasks":[],"subtaskHistory":{"failedSubtask":{"subtask":"Open cart",)j"
         R"j("code":"click(2)","result":"error","verificationConclusion":"failure","verificationExplanation":"no cart"},)j"
         R"j("completedSubtasks":["one","two","three"]}})j"},
        {"completed subtasks are sent without a failed one",
         {},
         {},
         std::nullopt,
         {"one"},
         R"j({"planHistory":[],"incompleteSubtasks":[],"subtaskHistory":{"completedSubtasks":["one"]}})j"},
        {"plans in order",
         {{"p1", "r1", "failure", "e1"}, {"p2", "r2", "success", "e2"}},
         {},
         std::nullopt,
         {},
         R"j({"planHistory":[{"code":"p1","result":"r1","verificationConclusion":"failure","verificationExplanation":"e1"},)j"
         R"j({"code":"p2","result":"r2","verificationConclusion":"success","verificationExplanation":"e2"}],)j"
         R"j("incompleteSubtasks":[]})j"},
    };
    for (const auto& c : cases) {
        // A new record for each case makes new shared lists, so texts appended in one case can't
        // show up in the next.
        ReplanInfo info;
        info.planHistory = c.plans;
        for (const auto& text : c.incomplete)
            info.incompleteSubtasks->append(text);
        info.subtaskHistory.failedSubtask = c.failed;
        for (const auto& text : c.completed)
            info.subtaskHistory.completedSubtasks->append(text);
        EXPECT_EQ(replanInfoDictionary(info).dump(), c.expected) << c.name;
    }
}

// Shows both sides of the sharing: additions through any copy are seen by all copies, while a
// dictionary already built stays as it was.
TEST(ReplanInfoRecord, CopiesShareTheirLists) {
    ReplanInfo info;
    // Copied while the lists are still empty, so whatever the copy shows later must have come
    // through the shared lists.
    const ReplanInfo copy = info;
    SubtaskHistory historyCopy = info.subtaskHistory;
    historyCopy.completedSubtasks->append("added through a copy");
    // The lambda takes its own shared pointer, which keeps the list alive for as long as the
    // thread needs it.
    std::thread other([list = info.incompleteSubtasks] { list->append("from another thread"); });
    // Joining before the dictionary is built makes sure the addition is there to be read;
    // otherwise the result would depend on timing.
    other.join();

    const auto dictionary = replanInfoDictionary(copy);
    EXPECT_EQ(dictionary["incompleteSubtasks"].dump(), R"j(["from another thread"])j");
    EXPECT_EQ(dictionary["subtaskHistory"]["completedSubtasks"].dump(), R"j(["added through a copy"])j");
    // The dictionary is a snapshot: later additions do not reach it.
    info.incompleteSubtasks->append("later");
    // The shared list now holds two texts, but the dictionary still has the one it was built with.
    EXPECT_EQ(dictionary["incompleteSubtasks"].size(), 1u);
}

} // namespace
} // namespace kv::app
