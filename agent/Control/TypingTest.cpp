/*
 * Checks typing and value writing against fake devices, with an accessibility tree built from JSON
 * in place of an application. The fake input and clock record key events and waits, and their
 * callbacks play the application's part: a typed symbol is added to a field's value, or a wait
 * moves the focus or alters a value. A test thus picks the exact step at which the field changes,
 * runs one attempt or the retry loop, and compares the outcome with the recorded events, the waits
 * and the value left in the tree. The tree is shared between the test and the code under test, so
 * a change made in a callback is seen by the next read.
 */
#include "agent/Control/Typing.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/element/UIElement.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "llm/Log.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;
constexpr Nanoseconds k20ms = 20000000;

// The defaults describe a focused, writable text field that receives its keys, so a test names
// only what differs. The order of the members matters: designated initializers must follow it, and
// the FocusedField constructor unpacks them by position.
struct FieldShape {
    std::string role = "AXTextField";
    std::string subrole;
    std::string value;
    bool focused = true;
    bool settable = true;
    bool hasValue = true;       // an AXValue attribute at all
    bool focusable = false;     // AXFocused settable
    // Works only together with hasValue, since the callback that adds the symbols is installed
    // when both are true.
    bool keysReachValue = true; // each typed symbol adds to AXValue, as a field that has the keys
    // Compared with the value's size in bytes before a symbol is added. With 2, typing "abc"
    // leaves "ab", because "c" arrives when the size is already 2.
    std::size_t maxLength = std::string::npos; // symbols beyond it are dropped
};

// A front application (pid 100) whose focused element is "field" with the given role and subrole.
struct FocusedField {
    testing::FakeEnvironment devices;
    // Also held by devices->accessibility, so tests can change the tree while the code under test
    // reads it.
    std::shared_ptr<platform::FakeAccessibilityBackend> fake;

    explicit FocusedField(const FieldShape& shape = {}) {
        // Bound by position: a member added to FieldShape needs a name here at the same place.
        const auto& [role, subrole, value, focused, settable, hasValue, focusable, keysReachValue,
                     maxLength] = shape;
        // Role, subrole and value are put into the JSON unescaped, so a test must not pass quotes
        // or backslashes in them.
        const std::string subroleAttribute = subrole.empty() ? "" : R"(, "AXSubrole": ")" + subrole + "\"";
        const std::string valueAttribute = hasValue ? R"(, "AXValue": ")" + value + "\"" : "";
        std::vector<std::string> settableNames;
        if (settable)
            settableNames.push_back("\"AXValue\"");
        if (focusable)
            settableNames.push_back("\"AXFocused\"");
        std::string settableList;
        for (const auto& name : settableNames)
            settableList += (settableList.empty() ? "" : ", ") + name;
        // An unfocused field means that the attribute is absent from the application, not that it
        // is null. The trailing comma belongs to this piece, as the role attribute follows it.
        const std::string focus = focused ? R"("AXFocusedUIElement": {"node": "field"},)" : "";
        const std::string json = R"({"apps": [{"pid": 100, "root": {"id": "app", "attributes": {)" + focus +
                                 R"("AXRole": "AXApplication", "AXFocusedWindow": {"node": "win"}},
            "children": [{"id": "win", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow"},
              "children": [{"id": "field", "frame": [10, 10, 200, 30], "settable": [)" +
                                 settableList + R"(],
                "attributes": {"AXRole": ")" +
                                 role + "\"" + valueAttribute + subroleAttribute + "}}]}]}}]}";
        auto loaded = platform::FakeAccessibilityBackend::fromJson(json);
        // ASSERT_ macros return from the enclosing function and cannot be used in a constructor,
        // so a tree that does not load is reported with EXPECT_.
        EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
        fake = std::shared_ptr<platform::FakeAccessibilityBackend>(std::move(*loaded));
        devices->accessibility = fake;
        // The pid has to match the one in the JSON, which ties the running application to its
        // tree.
        devices.desktop->setApps({platform::RunningApp{100, "Fixture", "fixture", true, false}});
        // The callback keeps this, so the object must stay where it was constructed for as long as
        // events arrive.
        if (hasValue && keysReachValue)
            devices.input->setOnEvent([this, maxLength](size_t) {
                const std::string last = devices.input->eventTexts().back();
                // Only "type " events change the value; the 5 characters cut off are that prefix.
                // Presses and releases, such as those of a paste, leave the field as it is.
                if (last.starts_with("type ") && this->value().size() < maxLength)
                    fake->set("field", "AXValue", platform::AxValue(this->value() + last.substr(5)));
            });
    }

    std::string value() const {
        auto v = fake->attribute(fake->node("field"), "AXValue");
        return v && v->is<std::string>() ? *v->as<std::string>() : "<none>";
    }
};

TEST(Typing, TypesCharactersBySymbolAndPastesLineBreaksRestoringTheClipboard) {
    FocusedField field;
    field.devices.clipboard->setText("the user's text");
    auto outcome = typeTextWithKeys(*field.devices, "ab\n", k20ms, false);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    // The line break is not typed as a key: it goes through the clipboard and Control+V, and the
    // modifier is released last.
    EXPECT_EQ(field.devices.input->eventTexts(),
              (Events{"type a", "type b", "down Control_L", "down v", "up v", "up Control_L"}));
    // Waits are recorded in order: three of 20 ms for the three symbols, the pasted one included,
    // then one of 60 ms.
    EXPECT_EQ(field.devices.sleepsMs(), (std::vector{20ms, 20ms, 20ms, 60ms}));
    // The paste had to replace the clipboard's text, so finding the old text here proves that it
    // was put back.
    EXPECT_EQ(field.devices.clipboard->text().value_or(""), "the user's text");
}

TEST(Typing, EmptyTextWithReturnPressesOnlyKeypadEnter) {
    FocusedField field;
    auto outcome = typeTextWithKeys(*field.devices, "", k20ms, true);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(field.devices.input->eventTexts(), (Events{"down KP_Enter", "up KP_Enter"}));
    // With no characters there is no 20 ms pause, only the two 60 ms waits around Enter.
    EXPECT_EQ(field.devices.sleepsMs(), (std::vector{60ms, 60ms}));
}

TEST(Typing, FocusChecks) {
    enum class Way { keys, value };
    const std::vector<std::string> refused{"The focused UI element does not allow typing"};
    // An empty messages list stands for success. The expected result and the expected key events
    // are both derived from it.
    struct Case {
        const char* name;
        FieldShape shape;
        Way way;
        std::vector<std::string> messages;
    } cases[] = {
        {"no focused element", {.focused = false}, Way::keys, {"Unable to get focused UI element"}},
        {"a button with a value takes no typing", {.role = "AXButton"}, Way::keys, refused},
        {"a cell takes typing", {.role = "AXCell"}, Way::keys, {}},
        {"a cell takes no value", {.role = "AXCell"}, Way::value, refused},
        // A widget that draws its own contents (a spreadsheet grid) takes keys while focused.
        {"a focusable canvas without value or text takes keys",
         {.role = "AXGroup", .settable = false, .hasValue = false, .focusable = true},
         Way::keys,
         {}},
        {"a focusable canvas takes no value write",
         {.role = "AXGroup", .settable = false, .hasValue = false, .focusable = true},
         Way::value,
         refused},
        {"a focusable element with a value keeps its role check",
         {.role = "AXSlider", .focusable = true},
         Way::keys,
         refused},
        {"an element that cannot take the focus is refused",
         {.role = "AXGroup", .settable = false, .hasValue = false, .focusable = false},
         Way::keys,
         refused},
    };
    // A fresh field for each row keeps events and values of one case out of the next. The row's
    // name is added to each check, as the line number alone would not tell which case failed.
    for (const auto& c : cases) {
        FocusedField field(c.shape);
        auto outcome = c.way == Way::value ? setTextValueOnce(*field.devices, "x", 0, false)
                                           : typeTextWithKeys(*field.devices, "x", 0, false);
        EXPECT_EQ(outcome->messages(), c.messages) << c.name;
        EXPECT_EQ(outcome->result(), c.messages.empty() ? OutcomeType::success : OutcomeType::failure)
            << c.name;
        // A row that succeeds is expected to have typed "x", which fits Way::keys only. Both
        // Way::value rows are refused and so expect no events.
        const Events typed = c.messages.empty() ? Events{"type x"} : Events{};
        EXPECT_EQ(field.devices.input->eventTexts(), typed) << c.name;
    }
}

// Keys that never reach the focused field (a date picker opened by the click took them), or that the
// field keeps only partly, fail the typing instead of reporting success; Enter is not pressed then.
TEST(Typing, KeysTheFieldDoesNotKeepFail) {
    // The typed member is the expected result, and failure is the beginning of the expected
    // message, used only when typed is false.
    struct Case {
        const char* name;
        FieldShape shape;
        const char* text;
        bool typed;
        const char* failure = "";
    };
    // In the row with maxLength 2, "a" and "b" are added at sizes 0 and 1 and "c" is dropped, so
    // the read-back "ab" does not match "abc". In the selection row the value stays "abc"
    // throughout and still counts as kept, because it holds the typed text.
    const Case cases[] = {
        {"the field takes the keys", {.value = "12"}, "x", true},
        {"a pop-up takes the keys",
         {.value = "", .keysReachValue = false},
         "2024-05-01",
         false,
         "The typed text did not reach"},
        {"the field keeps only part of the text",
         {.value = "", .maxLength = 2},
         "abc",
         false,
         "Typed \"abc\" into \"textfield\", but the field holds \"ab\": it did not keep the text"},
        {"typed over a selection of the same text", {.value = "abc", .keysReachValue = false}, "abc", true},
        {"a canvas has no value to check",
         {.role = "AXGroup",
          .settable = false,
          .hasValue = false,
          .focusable = true,
          .keysReachValue = false},
         "x",
         true},
    };
    for (const auto& c : cases) {
        FocusedField field(c.shape);
        // Return is requested in every case, so that the count of Enter presses shows whether the
        // text check came first: one press after success, none after a failure.
        auto outcome = typeTextWithKeys(*field.devices, c.text, 0, true);
        EXPECT_EQ(outcome->result(), c.typed ? OutcomeType::success : OutcomeType::failure) << c.name;
        const auto events = field.devices.input->eventTexts();
        EXPECT_EQ(std::count(events.begin(), events.end(), "down KP_Enter"), c.typed ? 1 : 0) << c.name;
        if (!c.typed) {
            // ASSERT_ guards the call of front() below, which is undefined on an empty vector.
            ASSERT_EQ(outcome->messages().size(), 1u) << c.name;
            EXPECT_TRUE(outcome->messages().front().starts_with(c.failure)) << outcome->messages().front();
        }
    }
}

// A click on a date field opens its month grid in a pop-up that takes the focus: Escape closes it
// before typing, and the keys go to the field the focus comes back to; a pop-up that keeps the focus
// fails the typing without a key typed into it.
TEST(Typing, ADatePickersPopUpIsClosedBeforeTyping) {
    // The two runs differ only in whether the focus goes back to the field once Escape is
    // released.
    for (const bool focusReturns : {true, false}) {
        testing::FakeEnvironment devices;
        auto loaded = platform::FakeAccessibilityBackend::fromJson(R"({"apps": [{"pid": 100, "root": {
            "id": "app", "attributes": {"AXRole": "AXApplication", "AXFocusedUIElement": {"node": "grid"},
                                        "AXFocusedWindow": {"node": "win"}},
            "children": [{"id": "win", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow"},
              "children": [
                {"id": "field", "frame": [10, 10, 200, 30], "attributes": {"AXRole": "AXTextField", "AXValue": ""}},
                {"id": "grid", "frame": [10, 40, 200, 150],
                 "attributes": {"AXRole": "AXGroup", "AXRoleDescription": "calendar"}}]}]}}]})");
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        std::shared_ptr<platform::FakeAccessibilityBackend> fake(std::move(*loaded));
        devices->accessibility = fake;
        devices.desktop->setApps({platform::RunningApp{100, "Fixture", "fixture", true, false}});
        // The event is already recorded when the callback runs, so back() is the key just sent.
        // The focus moves on the release of Escape, after the whole press; with focusReturns false
        // the grid keeps it.
        devices.input->setOnEvent([&](size_t) {
            const std::string last = devices.input->eventTexts().back();
            if (last == "up Escape" && focusReturns)
                fake->set("app", "AXFocusedUIElement", platform::AxValue(fake->node("field")));
            // The field has to show the symbol, or the read-back would fail the typing even though
            // the focus came back.
            if (last == "type 5")
                fake->set("field", "AXValue", platform::AxValue(std::string("5")));
        });
        auto outcome = typeTextWithKeys(*devices, "5", 0, false);
        const Events events = devices.input->eventTexts();
        ASSERT_FALSE(events.empty());
        // Escape must come before any other key, or the first symbol would go to the grid.
        EXPECT_EQ(events.front(), "down Escape");
        if (focusReturns) {
            EXPECT_EQ(outcome->result(), OutcomeType::success)
                << ::testing::PrintToString(outcome->messages());
            // The symbol is the last event, so no further key follows it.
            EXPECT_EQ(events.back(), "type 5");
        } else {
            EXPECT_EQ(outcome->result(), OutcomeType::failure);
            EXPECT_EQ(std::count(events.begin(), events.end(), "type 5"), 0);
        }
    }
}

// Two fields of a web page: a click moved the keyboard focus from "street" to "postal", and the
// backend learns of it late. Keys always reach "postal".
struct FocusMovingAfterAClick {
    testing::FakeEnvironment devices;
    std::shared_ptr<platform::FakeAccessibilityBackend> fake;

    // Takes the id of the node that the backend reports as focused, or an empty string for none.
    // The pointer is read at once and must not be null.
    explicit FocusMovingAfterAClick(const char* reportedFocus) {
        const std::string focus =
            *reportedFocus ? std::string(R"("AXFocusedUIElement": {"node": ")") + reportedFocus + "\"}," : "";
        auto loaded = platform::FakeAccessibilityBackend::fromJson(
            R"({"apps": [{"pid": 100, "root": {"id": "app", "attributes": {)" + focus +
            R"("AXRole": "AXApplication", "AXFocusedWindow": {"node": "win"}},
            "children": [{"id": "win", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow"},
              "children": [
                {"id": "street", "frame": [10, 10, 200, 30], "attributes": {"AXRole": "AXTextField", "AXValue": "1 Main Street"}},
                {"id": "postal", "frame": [10, 50, 200, 30], "attributes": {"AXRole": "AXTextField", "AXValue": ""}}]}]}}]})");
        EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
        fake = std::shared_ptr<platform::FakeAccessibilityBackend>(std::move(*loaded));
        devices->accessibility = fake;
        devices.desktop->setApps({platform::RunningApp{100, "Fixture", "fixture", true, false}});
    }
    // Moves only the reported focus. Where the keys land is decided by keysReachPostal, so a test
    // can let the two disagree.
    void focusPostal() { fake->set("app", "AXFocusedUIElement", platform::AxValue(fake->node("postal"))); }
    // Until this is called typed keys change no value at all, which the retype test relies on.
    // afterKey runs after each symbol, once the new value is in the tree, and an empty function is
    // skipped.
    void keysReachPostal(std::function<void()> afterKey = {}) {
        devices.input->setOnEvent([this, afterKey](size_t) {
            const std::string last = devices.input->eventTexts().back();
            if (!last.starts_with("type "))
                return;
            fake->set("postal", "AXValue", platform::AxValue(value("postal") + last.substr(5)));
            if (afterKey)
                afterKey();
        });
    }
    std::string value(const char* id) const {
        auto v = fake->attribute(fake->node(id), "AXValue");
        return v && v->is<std::string>() ? *v->as<std::string>() : "<none>";
    }
    // Counts symbols sent, not symbols kept, so text typed twice shows up here: "12345" gives 5
    // for one attempt and 10 for two.
    long typed() const {
        const auto events = devices.input->eventTexts();
        return std::count_if(events.begin(), events.end(),
                             [](const auto& e) { return e.starts_with("type "); });
    }
};

// The text lands in the field once, whether the backend still names the field the focus left when
// the keys are sent (it catches up once the first key arrived), or names no focused element until
// the first wait.
TEST(Typing, FocusReportedLateAfterAClickTypesTheTextOnce) {
    for (const bool namesTheFieldLeft : {true, false}) {
        FocusMovingAfterAClick page(namesTheFieldLeft ? "street" : "");
        if (namesTheFieldLeft) {
            // The report still names "street" while "1" is sent, and changes right after it. The
            // later calls set the same focus again and change nothing.
            page.keysReachPostal([&] { page.focusPostal(); });
        } else {
            page.keysReachPostal();
            // No element is focused until the code waits for one; the first wait brings the focus.
            page.devices.clock->setOnSleep([&] { page.focusPostal(); });
        }
        // Three attempts are allowed, so a count of 5 typed symbols below shows that the first one
        // was accepted, not that retrying was impossible.
        auto outcome = robustTyping(*page.devices, "12345", false, 3, 30000000, 0);
        EXPECT_EQ(outcome->result(), OutcomeType::success)
            << namesTheFieldLeft << ::testing::PrintToString(outcome->messages());
        EXPECT_EQ(page.value("postal"), "12345") << namesTheFieldLeft;
        // The unchanged street is what lets the keys be credited to the element focused after
        // them.
        EXPECT_EQ(page.value("street"), "1 Main Street") << namesTheFieldLeft;
        EXPECT_EQ(page.typed(), 5) << namesTheFieldLeft;
    }
}

// Keys whose text shows up only after the check gave up (during the wait before a retry) are not
// typed a second time: the typing fails instead. Keys that changed nothing are typed again.
TEST(Typing, RetypesOnlyWhenTheFieldShowsNothingArrived) {
    for (const bool arrivesLate : {true, false}) {
        FocusMovingAfterAClick page("postal");
        // The wait is recorded before the callback runs, so back() is the current one. 60 ms is
        // the wait before the second attempt, the first wait of 30 ms doubled, which comes after
        // the first attempt's check has given up.
        page.devices.clock->setOnSleep([&] {
            if (arrivesLate && page.devices.sleepsMs().back() == 60ms)
                page.fake->set("postal", "AXValue", platform::AxValue(std::string("12345")));
        });
        auto outcome = robustTyping(*page.devices, "12345", false, 2, 30000000, 0);
        // Both runs fail. When the text comes late the field does hold "12345" in the end, but
        // typing it again could have doubled it, so the second attempt sends nothing.
        EXPECT_EQ(outcome->result(), OutcomeType::failure) << arrivesLate;
        // Two attempts of 5 symbols make 10 when nothing arrived; the late text stops the second
        // one and leaves 5.
        EXPECT_EQ(page.typed(), arrivesLate ? 5 : 10) << arrivesLate;
        EXPECT_EQ(page.value("postal"), arrivesLate ? "12345" : "") << arrivesLate;
    }
}

TEST(Typing, CharacterThatCannotBeEnteredFailsWithoutShowingSecureText) {
    FocusedField field({.subrole = "AXSecureTextField"});
    field.devices->clipboard = nullptr; // no paste fallback
    // With the symbol refused by the input device and no clipboard to paste from, there is no way
    // left to enter it.
    field.devices.input->setUntypable({platform::keysymForCharacter(U'\u00A7')});
    llm::ScopedLogCapture log;
    auto outcome = typeTextWithKeys(*field.devices, "p\u00A7w", 0, false);
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    // "p" is typed, the second symbol fails, and "w" is never tried: the attempt stops at the
    // first symbol that cannot be entered.
    EXPECT_EQ(field.devices.input->eventTexts(), (Events{"type p"}));
    EXPECT_FALSE(log.contains("\u00A7"));
    EXPECT_TRUE(log.contains("<redacted>"));
}

TEST(Typing, TakeoverStopsAfterTheFirstCharactersPause) {
    FocusedField field;
    // The flag is set before typing begins, yet one symbol still goes out, because the stop takes
    // effect at the pause after it. The outcome is canceled, which callers can tell from a
    // failure.
    field.devices.cancellation = true;
    auto outcome = typeTextWithKeys(*field.devices, "abc", k20ms, false);
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    EXPECT_EQ(field.devices.input->eventTexts(), (Events{"type a"}));
    EXPECT_EQ(field.devices.sleepsMs(), (std::vector{20ms}));
}

TEST(Typing, RetriesWaitSixtyThenOneHundredTwentyMilliseconds) {
    FocusedField field({.focused = false});
    llm::ScopedLogCapture log;
    // Called without a retry count or a first wait, so this also pins the values that typeKeyboard
    // uses: three attempts, starting from 30 ms.
    auto outcome = typeKeyboard(*field.devices, "abc", false, k20ms);
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    // Each attempt also waits for a focused element, 30 ms at a time.
    auto sleeps = field.devices.sleepsMs();
    // Removes the waits for a focused element, which leaves the two waits between the three
    // attempts.
    std::erase(sleeps, 30ms);
    EXPECT_EQ(sleeps, (std::vector{60ms, 120ms}));
    // The 240 ms step is logged but missing from the sleeps above, as no attempt follows the
    // third.
    for (const char* line : {"Retry iteration 1\n", "Retry iteration 3\n", "Setting sleep time to: 60ms\n",
                             "Setting sleep time to: 120ms\n", "Setting sleep time to: 240ms\n"})
        EXPECT_TRUE(log.contains(line)) << line;
}

// One attempt waits only for a focused element, for about half a second.
TEST(Typing, OneAttemptNeverWaitsToRetry) {
    FocusedField field({.focused = false});
    auto outcome = robustTyping(*field.devices, "abc", false, 1, 30000000, k20ms);
    EXPECT_EQ(outcome->messages(), (std::vector<std::string>{"Unable to get focused UI element"}));
    // 15 waits of 30 ms make 450 ms. A wait before a retry would add an entry of 60 ms to the
    // list.
    EXPECT_EQ(field.devices.sleepsMs(), std::vector(15, 30ms));
}

TEST(Typing, CancelledTaskEndsTheRetriesWithWaitFailed) {
    FocusedField field({.focused = false});
    platform::CancellationSource source;
    // Cancelled before the call, so the first wait between attempts fails. Its message takes the
    // place of the one about the missing focused element.
    source.cancel();
    auto outcome = typeKeyboard(*field.devices, "abc", false, k20ms, source.token());
    EXPECT_EQ(outcome->messages(), (std::vector<std::string>{"Wait during retry failed"}));
}

TEST(SetTextValue, WritesGrowingPrefixes) {
    FocusedField field;
    std::vector<std::string> seen;
    // Samples the field at every wait, which shows the steps between the writes that the final
    // value would hide.
    field.devices.clock->setOnSleep([&] { seen.push_back(field.value()); });
    auto outcome = setTextValueOnce(*field.devices, "cat", k20ms, false);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    // One wait follows each of the three prefixes, and a last one comes after the whole text, so
    // "cat" is seen twice.
    EXPECT_EQ(seen, (std::vector<std::string>{"c", "ca", "cat", "cat"}));
}

TEST(SetTextValue, RemovesAnAutoCompletedRemainderWithOneDelete) {
    FocusedField field;
    int sleeps = 0;
    field.devices.clock->setOnSleep([&] {
        // The waits follow the writes of "n", "ne" and "new", so the third is the first moment at
        // which the whole word is in the field.
        if (++sleeps == 3) // after the last write, the field completes the word
            field.fake->set("field", "AXValue", platform::AxValue("new york"));
    });
    field.devices.input->setOnEvent([&](size_t) {
        // Acts as a field whose completed part is selected: a single BackSpace removes all of "
        // york". It reacts to the release only, so the press does not change the value.
        if (field.devices.input->eventTexts().back() == "up BackSpace")
            field.fake->set("field", "AXValue", platform::AxValue("new"));
    });
    auto outcome = setTextValueOnce(*field.devices, "new", k20ms, false);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    // Exactly one BackSpace is allowed. One for each of the 5 extra characters would eat into the
    // text itself in a field that drops its selection at the first.
    EXPECT_EQ(field.devices.input->eventTexts(), (Events{"down BackSpace", "up BackSpace"}));
}

TEST(SetTextValue, EmptyTextClearsTheField) {
    FocusedField field({.value = "old text"});
    auto outcome = setTextValueOnce(*field.devices, "", k20ms, false);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(field.value(), "");
    // Clearing is done by writing the empty value, with no key sent.
    EXPECT_TRUE(field.devices.input->events().empty());
}

TEST(SetTextValue, FieldThatChangesTheFirstCharacterFails) {
    FocusedField field;
    // Every wait turns the value into "C", so the read-back after the first prefix "c" differs in
    // case alone. That is enough to fail: the comparison respects case.
    field.devices.clock->setOnSleep([&] { field.fake->set("field", "AXValue", platform::AxValue("C")); });
    auto outcome = setTextValueOnce(*field.devices, "cat", k20ms, false);
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_EQ(
        outcome->messages(),
        (std::vector<std::string>{"First character of current element value \"C\" is wrong. Expected: c."}));
}

TEST(SetTextValue, SecureFieldTextNeverReachesTheLog) {
    FocusedField field({.subrole = "AXSecureTextField", .settable = false}); // every write fails
    llm::ScopedLogCapture log;
    auto outcome = setTextValueOnce(*field.devices, "s3cret", 0, false);
    EXPECT_EQ(outcome->messages(), (std::vector<std::string>{"Failed to set value."}));
    // The write is still logged, with a placeholder where the text would be.
    EXPECT_TRUE(log.contains("to string {<redacted>}"));
    // The text is written as the prefixes "s", "s3", "s3c" and so on. Searching for "s3" catches
    // each of them from the second on, not just the whole secret.
    EXPECT_FALSE(log.contains("s3"));
}

TEST(Graphemes, CarriageReturnLineFeedIsOneCharacter) {
    // Six code points give four symbols: the line break pair stays together, the precomposed
    // letter is one already, and the plain e takes its combining accent with it. Split apart, the
    // pair would count as two line breaks and the accent as a symbol of its own.
    EXPECT_EQ(graphemeClusters("a\r\n\u00E9e\u0301"),
              (std::vector<std::string>{"a", "\r\n", "\u00E9", "e\u0301"}));
}

} // namespace
} // namespace kv::agent
