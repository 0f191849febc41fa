/*
 * Checks the search for a stored box's element against a fake accessibility tree. The first test
 * goes through the whole lookup, query included; the second hands candidates straight to the
 * choice, so that it can include elements without a frame; the last leaves out the page root.
 * Results are compared by the ids given in the fake tree.
 */
#include "app/control/RestoreUIElement.h"

#include "app/services/Logger.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kv::app {
namespace {

using agent::UIElement;
using platform::FakeAccessibilityBackend;
using platform::Rect;

// Places the given JSON elements as children of a web area, so the lookup can start at the node
// "page". Several elements must be joined with commas by the caller.
std::shared_ptr<FakeAccessibilityBackend> page(const std::string& fields) {
    auto made = FakeAccessibilityBackend::fromJson(
        R"({"apps": [{"pid": 1, "root": {"id": "app", "attributes": {"AXRole": "AXApplication"}, "children": [
            {"id": "page", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWebArea", "AXRoleDescription": "HTML content"},
             "children": [)" +
        fields + "]}]}}]}");
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
}

// All fields share one role and title, so the query cannot tell them apart and only order and
// frame decide. A null frame leaves the key out, which gives an element whose frame cannot be
// read.
std::string field(const char* id, const char* frame) {
    return std::string(R"({"id": ")") + id + "\"" + (frame ? std::string(R"(, "frame": )") + frame : "") +
           R"(, "attributes": {"AXRole": "AXTextField", "AXRoleDescription": "text field", "AXTitle": "Email address"}})";
}

TEST(RestoreUIElementTest, FindsTheStoredFieldAgain) {
    struct Case {
        const char* name;
        std::string fields;
        Rect stored; // the frame the box was stored with
        std::optional<std::string> expected;
        const char* logged; // a line the lookup logs
    };
    // A stored size of 10 by 10 fits no field, so the first one wins. With 201 by 30 stored, "a"
    // is off by 99 where 15 is allowed and "b" by 1 where 10 is allowed, so "b" wins although it
    // comes later and the stored position differs. The button has the right title but not one of
    // the roles asked for, so the candidate list is empty.
    const Case cases[] = {
        {"one candidate", field("only", "[0, 50, 300, 30]"), Rect(0, 0, 10, 10), "only",
         "restoring ui element"},
        {"several: the first", field("a", "[0, 50, 300, 30]") + "," + field("b", "[0, 100, 300, 30]"),
         Rect(0, 0, 10, 10), "a", "avaliable elements count: 2"},
        {"several: the first of the stored size",
         field("a", "[0, 50, 300, 30]") + "," + field("b", "[0, 100, 200, 30]"), Rect(9, 9, 201, 30), "b",
         " with frame (0.0, 100.0, 200.0, 30.0)"},
        {"only other roles match",
         R"({"id": "other", "frame": [0, 0, 10, 10], "attributes": {"AXRole": "AXButton", "AXRoleDescription": "button", "AXTitle": "Email address"}})",
         Rect(), std::nullopt, "unable to get candidates"},
    };
    for (const auto& c : cases) {
        auto fake = page(c.fields);
        BrowserBoundingBox box(ElementType::UIElement, c.stored, "Email address");
        ScopedLoggerCapture capture;
        const auto found = restoreUIElement(box, UIElement(fake, fake->node("page")));
        EXPECT_EQ(found ? std::optional<std::string>(fake->idOf(found->node())) : std::nullopt, c.expected)
            << c.name;
        EXPECT_TRUE(capture.contains(c.logged)) << c.name;
    }
}

// Candidates whose frames can no longer be read (the page changed since the query).
TEST(RestoreUIElementTest, ChoosesAmongCandidatesByTheirFrames) {
    auto fake = page(field("a", nullptr) + "," + field("b", nullptr) + "," + field("c", "[0, 50, 300, 30]") +
                     "," + field("d", "[0, 100, 200, 30]"));
    auto at = [&](const char* id) { return UIElement(fake, fake->node(id)); };
    struct Case {
        const char* name;
        std::vector<UIElement> candidates;
        Rect stored;
        std::optional<std::string> expected;
    };
    // For a stored size of 205 by 29, "c" at 300 by 30 is off by 95 where 15 is allowed. "d" at
    // 200 by 30 is off by 5 of 10 in width and 1 of 1.5 in height, so it is preferred to the
    // earlier "c". A sole candidate needs no frame, but among several those without one are passed
    // over.
    const Case cases[] = {
        {"one without a frame", {at("a")}, Rect(), "a"},
        {"several, none with a frame", {at("a"), at("b")}, Rect(), std::nullopt},
        {"the first with a frame", {at("a"), at("c"), at("d")}, Rect(), "c"},
        {"the first of the stored size", {at("a"), at("c"), at("d")}, Rect(0, 0, 205, 29), "d"},
        {"none", {}, Rect(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto chosen =
            chooseRestoredElement(c.candidates, BrowserBoundingBox(ElementType::UIElement, c.stored, "x"));
        EXPECT_EQ(chosen ? std::optional<std::string>(fake->idOf(chosen->node())) : std::nullopt, c.expected)
            << c.name;
    }
}

TEST(RestoreUIElementTest, WithoutAPageRootThereIsNothingToFind) {
    ScopedLoggerCapture capture;
    EXPECT_FALSE(restoreUIElement(BrowserBoundingBox(ElementType::UIElement, Rect(), "x"), std::nullopt));
    // Exactly one error means the lookup ended at the root check and did not go on to the query.
    EXPECT_EQ(capture.texts(LogLevel::error), std::vector<std::string>{"unable to get rootElement"});
}

} // namespace
} // namespace kv::app
