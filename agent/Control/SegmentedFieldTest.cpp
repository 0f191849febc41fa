/*
 * Checks how a date or time text is cut into keys for each part of a field, and how those keys
 * reach the parts while the page moves the focus. The cutting is a table run through
 * entriesForParts alone, with no environment. The typing runs typeIntoSegments against a fake
 * accessibility tree and a fake input device, whose event callback plays the page: it answers key
 * presses by moving the focus in the tree, and the sender writes the typed keys into the part that
 * holds it.
 */
#include "agent/Control/SegmentedField.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::agent {
namespace {

// In the table below {N, N, P} is a 12-hour clock, {N, N} a 24-hour clock and {N, N, N} a date.
constexpr PartKind N = PartKind::number;
constexpr PartKind P = PartKind::dayPeriod;

// The keys of each part, "|" between parts; or the start of the message a text that does not fit
// the field gives.
std::string entriesText(std::string_view text, const std::vector<PartKind>& kinds) {
    const auto entries = entriesForParts(text, kinds);
    if (!entries)
        return "error: " + entries.error();
    std::string out;
    // The bar goes in front of a part only once something stands before it, so three parts give
    // two bars: "05|45|p".
    for (const auto& entry : *entries)
        out += (out.empty() ? "" : "|") + entry.keys;
    return out;
}

TEST(SegmentedFieldTest, EachPartTakesItsRunOfDigitsOrItsHalfOfTheDay) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<PartKind> kinds;
        const char* expected;
    };
    // The kinds decide how the hour is rewritten. With an AM/PM part, 17 becomes 05 and p (17 -
    // 12), and 00 becomes 12 and a. Without one, 5 PM becomes 17 and 12 AM becomes 00. An hour
    // that needs no conversion keeps its digits as written, so "2" stays "2" and "09" stays "09".
    // In "9:05 camp" the letters inside the word do not count, and the hour 9 alone gives a.
    const Case cases[] = {
        {"a date, as written", "03/15/2024", {N, N, N}, "03|15|2024"},
        {"a time with PM", "2:30 PM", {N, N, P}, "2|30|p"},
        {"a time with a.m. in lower case", "9:05 a.m.", {N, N, P}, "9|05|a"},
        {"an afternoon hour on a 24-hour clock", "17:45", {N, N, P}, "05|45|p"},
        {"noon", "12:00", {N, N, P}, "12|00|p"},
        {"midnight", "00:15", {N, N, P}, "12|15|a"},
        {"a morning hour without AM", "09:05", {N, N, P}, "09|05|a"},
        {"a field on a 24-hour clock keeps the hour", "17:45", {N, N}, "17|45"},
        {"PM into a field on a 24-hour clock", "5:45 PM", {N, N}, "17|45"},
        {"12 AM into a field on a 24-hour clock", "12:30 am", {N, N}, "00|30"},
        {"a morning hour with AM into a 24-hour clock", "09:05 AM", {N, N}, "09|05"},
        {"the AM/PM part first", "7:10 pm", {P, N, N}, "p|7|10"},
        {"too few numbers", "03/2024", {N, N, N}, "error: The focused field has 3 parts"},
        {"a 24-hour hour with PM", "17:45 PM", {N, N, P}, "error: The hour 17"},
        {"an hour past the day", "25:10", {N, N, P}, "error: The hour 25"},
        {"a word that only contains am", "9:05 camp", {N, N, P}, "9|05|a"},
    };
    for (const Case& c : cases) {
        const std::string got = entriesText(c.text, c.kinds);
        // Only as much of the result as the row spells out is compared, so an error row can give
        // just the start of its message: "error: The hour 17" checks the first 18 characters. A
        // shorter result is compared whole and fails.
        EXPECT_EQ(got.substr(0, std::string_view(c.expected).size()), c.expected) << c.name << ": " << got;
    }
}

// A date field whose date picker opens a moment after the click that focused the day part: the
// pop-up takes the first arrow key. It is closed, and every part is typed again into the field.
TEST(SegmentedFieldTest, ADatePickerThatOpensLateIsClosedAndThePartsTypedAgain) {
    testing::FakeEnvironment devices;
    auto loaded = platform::FakeAccessibilityBackend::fromJson(R"({"apps": [{"pid": 100, "root": {
        "id": "app", "attributes": {"AXRole": "AXApplication", "AXFocusedUIElement": {"node": "day"},
                                    "AXFocusedWindow": {"node": "win"}},
        "children": [{"id": "win", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow"},
          "children": [
            {"id": "date", "frame": [10, 10, 200, 30], "attributes": {"AXRole": "AXGroup"}, "children": [
              {"id": "month", "frame": [10, 10, 20, 30], "attributes": {"AXRole": "AXIncrementor", "AXTitle": "month", "AXValue": "0"}},
              {"id": "day", "frame": [40, 10, 20, 30], "attributes": {"AXRole": "AXIncrementor", "AXTitle": "day", "AXValue": "0"}},
              {"id": "year", "frame": [70, 10, 40, 30], "attributes": {"AXRole": "AXIncrementor", "AXTitle": "year", "AXValue": "0"}}]},
            {"id": "grid", "frame": [10, 40, 200, 150],
             "attributes": {"AXRole": "AXGroup", "AXRoleDescription": "calendar"}}]}]}}]})");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    std::shared_ptr<platform::FakeAccessibilityBackend> fake(std::move(*loaded));
    devices->accessibility = fake;
    devices.desktop->setApps({platform::RunningApp{100, "Fixture", "fixture", true, false}});

    // The same names serve as node ids in the tree and, by their order, as the way the arrow keys
    // travel. The starting focus must match the tree's AXFocusedUIElement, which is the day.
    const std::vector<std::string> parts{"month", "day", "year"};
    std::string focus = "day";
    bool popUpPending = true;
    // The focus is held twice: the callback and the sender read the string, the code under test
    // reads the tree. Both have to change together, or keys would land in a part other than the
    // one the tree shows as focused.
    const auto focusOn = [&](const std::string& id) {
        focus = id;
        fake->set("app", "AXFocusedUIElement", platform::AxValue(fake->node(id)));
    };
    // The page: arrow keys move the focus between the parts, Escape closes the pop-up and gives the
    // focus back to the day, and the first key after the click opens the pop-up, which takes it.
    devices.input->setOnEvent([&](size_t) {
        // Only the newest event counts, and only a key going down: reacting to the release as well
        // would move the focus twice for one key press.
        const std::string last = devices.input->eventTexts().back();
        if (!last.starts_with("down "))
            return;
        // Whatever key comes first is swallowed here, so an arrow meant to leave the day moves
        // nothing and the focus lands in the calendar.
        if (popUpPending) {
            popUpPending = false;
            focusOn("grid");
            return;
        }
        // While the calendar holds the focus this is the end of the list, so both arrow branches
        // do nothing and Escape alone leads back. At the month Left stays put, and at the year
        // Right does.
        const auto at = std::find(parts.begin(), parts.end(), focus);
        if (last == "down Escape" && focus == "grid")
            focusOn("day");
        else if (last == "down Left" && at != parts.end() && at != parts.begin())
            focusOn(*(at - 1));
        else if (last == "down Right" && at != parts.end() && at + 1 != parts.end())
            focusOn(*(at + 1));
    });
    // The field is found from the day, the middle part. The calendar is a sibling of the date
    // group, not of the spin buttons.
    const auto field = segmentedFieldAround(UIElement(devices.environment, fake->node("day")));
    ASSERT_TRUE(field);
    const KeySender send = [&](const std::string& keys) {
        // Keys sent while the calendar has the focus are lost, yet the sender still reports them
        // as sent; the loss shows only in the part's value. A write replaces the whole value, so
        // typing a part again does not double its digits.
        if (std::find(parts.begin(), parts.end(), focus) != parts.end())
            fake->set(focus, "AXValue", platform::AxValue(keys));
        return true;
    };
    const auto outcome = typeIntoSegments(*devices, *field, "03/15/2024", send, {});
    EXPECT_EQ(outcome->result(), OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    // The month is checked too, although the first arrow key never reached it. A value that is
    // missing or not a string reads as "" and fails.
    for (const auto& [part, shown] : {std::pair{"month", "03"}, {"day", "15"}, {"year", "2024"}}) {
        const auto value = fake->attribute(fake->node(part), "AXValue");
        EXPECT_EQ(value && value->is<std::string>() ? *value->as<std::string>() : "", shown) << part;
    }
}

} // namespace
} // namespace kv::agent
