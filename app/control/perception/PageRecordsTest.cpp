// What the page programs return, turned into records: rows and entries of the wrong shape are
// skipped, a wrong shape as a whole gives none or no boxes.

#include "app/control/perception/PageRecords.h"

#include "app/control/perception/PageScripts.h"
#include "app/services/Logger.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using nlohmann::json;

// Separates two outcomes that are easy to mix up: a list whose only row is dropped gives an empty
// vector, while a value of the wrong outer shape gives nullopt. One object among the rows is
// enough for the second, even though the row before it is complete.
TEST(PageRecordsTest, SimpleElementRows) {
    struct Case {
        const char* name;
        json value;
        std::optional<std::vector<SimpleElement>> expected;
    };
    const Case cases[] = {
        {"attributes and rectangle", json::parse(R"([["ok", "btn primary", "Go", 10.5, 20, 30, 40]])"),
         std::vector<SimpleElement>{{"ok", "btn primary", "Go", 10.5, 20, 30, 40}}},
        {"null attributes read as empty", json::parse(R"([[null, null, null, 0, 0, 0, 0]])"),
         std::vector<SimpleElement>{{"", "", "", 0, 0, 0, 0}}},
        {"a row with a text where a number belongs is dropped",
         json::parse(R"([["a", "", "", "1", 2, 3, 4], ["b", "", "", 1, 2, 3, 4]])"),
         std::vector<SimpleElement>{{"b", "", "", 1, 2, 3, 4}}},
        {"a short row is dropped", json::parse(R"([["a", "", "", 1, 2, 3]])"), std::vector<SimpleElement>{}},
        {"not a list of lists", json::parse(R"([["a", "", "", 1, 2, 3, 4], {"x": 1}])"), std::nullopt},
        {"absent value", json(), std::nullopt},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that an error line from one case does not count for the
        // next.
        ScopedLoggerCapture capture;
        EXPECT_EQ(simpleElementsFromRows(c.value), c.expected) << c.name;
        // The error line belongs to the nullopt result alone: a dropped row must leave the log
        // without it.
        EXPECT_EQ(capture.contains("Failed to cast result to [[Any]]"), !c.expected.has_value()) << c.name;
    }
}

// The loop compares only which records became boxes and in what order, told apart by their
// selector; the fields of a box are checked once, after it. A negative x is accepted, a negative
// height is not.
TEST(PageRecordsTest, BoxRecords) {
    struct Case {
        const char* name;
        json value;
        std::vector<std::string> selectors; // of the boxes made, in order
    };
    const Case cases[] = {
        {"complete record",
         json::parse(R"([{"x": -4, "y": 520.5, "width": 10, "height": 2, "selector": "a#x"}])"),
         {"a#x"}},
        {"zero width, negative height or a missing selector give no box",
         json::parse(R"([{"x": 0, "y": 0, "width": 0, "height": 5, "selector": "a"},
                         {"x": 0, "y": 0, "width": 5, "height": -1, "selector": "b"},
                         {"x": 0, "y": 0, "width": 5, "height": 5},
                         {"x": "0", "y": 0, "width": 5, "height": 5, "selector": "c"},
                         {"x": 0, "y": 0, "width": 5, "height": 5, "selector": "d"}])"),
         {"d"}},
        {"not a list of dictionaries",
         json::parse(R"([{"x": 0, "y": 0, "width": 5, "height": 5, "selector": "a"}, 3])"),
         {}},
        {"absent value", json(), {}},
    };
    for (const auto& c : cases) {
        const auto boxes = pageBoxesFromRecords(c.value);
        std::vector<std::string> selectors;
        for (const auto& box : boxes)
            selectors.push_back(box.description);
        EXPECT_EQ(selectors, c.selectors) << c.name;
    }
    // at(0) throws when no box was made, which fails the test instead of reading past an empty
    // vector.
    const auto box = pageBoxesFromRecords(json::parse(R"([{"x": -4, "y": 520.5, "width": 10, "height": 2,
                                                            "selector": "a#x"}])"))
                         .at(0);
    EXPECT_EQ(box.type, ElementType::HTML);
    EXPECT_EQ(box.frame, platform::Rect(-4, 520.5, 10, 2));
    // The record carries one rectangle, and both frames of the box are expected to hold it
    // unchanged.
    EXPECT_EQ(box.frameWebViewCoordinates, box.frame);
    EXPECT_EQ(box.color, BoxColor::redColor());
    EXPECT_EQ(box.selectors, std::vector<std::string>{"a#x"});
    EXPECT_FALSE(box.id);
    EXPECT_FALSE(box.element);
}

// A comma list of selectors needs the attribute on each member: added once at the end, it would
// narrow the last selector only.
TEST(PageRecordsTest, CombinedSelectorPutsTheAttributeDirectlyAfterEachSelector) {
    const std::string all = pagescripts::combinedSelector(false);
    EXPECT_EQ(all, pagescripts::interactiveElementSelectors());
    // The 22 characters stop in the middle of the fourth selector, so the check covers the first
    // three with their separators.
    EXPECT_EQ(all.substr(0, 22), "a, button, input, sele");
    const std::string hidden = pagescripts::combinedSelector(true);
    EXPECT_EQ(hidden.substr(0, 45), R"(a[aria-hidden="true"], button[aria-hidden="tr)");
    // A selector that already ends in an attribute test gets the new one straight after it, with
    // no space, which would make it a descendant selector.
    EXPECT_NE(hidden.find(R"(label[for*='choice'][aria-hidden="true"], )"), std::string::npos);
    // The added attribute holds no comma, so 16 is also the count in the plain list; it has to
    // change when a selector is added there.
    EXPECT_EQ(std::count(hidden.begin(), hidden.end(), ','), 16);
    EXPECT_TRUE(hidden.ends_with(R"(.cursor-pointer[aria-hidden="true"])"));
}

} // namespace
} // namespace kv::app
