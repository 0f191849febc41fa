#include "agent/element/ElementHitTesting.h"

#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using platform::FakeAccessibilityBackend;

// A page in a window: a button whose label the hit test does not reach, and a list of two items in
// a 40-pixel scrolling box, the second scrolled out of the box (its frame lies below the box, over
// the page's own free space). A dialog lies over the lower half of the submit button. Below it a
// notebook, where the hit test stops, shows a check box on the page of its tab, whose frame is the tab
// alone.
constexpr const char* kHitPage = R"({
  "apps": [{"pid": 7, "root": {"id": "app", "attributes": {"AXRole": "AXApplication"}, "children": [
    {"id": "win", "frame": [0, 0, 400, 400], "attributes": {"AXRole": "AXWindow"}, "children": [
      {"id": "page", "frame": [0, 0, 400, 400], "attributes": {"AXRole": "AXWebArea"}, "children": [
        {"id": "button", "frame": [10, 10, 80, 20], "attributes": {"AXRole": "AXButton"}, "children": [
          {"id": "label", "frame": [20, 12, 40, 16], "attributes": {"AXRole": "AXStaticText"}}]},
        {"id": "box", "frame": [10, 50, 200, 40], "attributes": {"AXRole": "AXScrollArea"}, "children": [
          {"id": "list", "frame": [10, 50, 200, 80], "attributes": {"AXRole": "AXList"}, "children": [
            {"id": "first", "frame": [10, 50, 200, 40], "attributes": {"AXRole": "AXCell"}},
            {"id": "second", "frame": [10, 90, 200, 40], "attributes": {"AXRole": "AXCell"}}]}]},
        {"id": "submit", "frame": [10, 200, 80, 20], "attributes": {"AXRole": "AXButton"}},
        {"id": "dialog", "frame": [0, 210, 400, 100], "attributes": {"AXRole": "AXGroup"}},
        {"id": "notebook", "frame": [10, 320, 300, 75], "attributes": {"AXRole": "AXTabGroup"}, "children": [
          {"id": "tab", "frame": [10, 320, 60, 20],
           "attributes": {"AXRole": "AXRadioButton", "AXSubrole": "AXTabButton"}, "children": [
            {"id": "sheet", "frame": [10, 340, 300, 55], "attributes": {"AXRole": "AXGroup"}, "children": [
              {"id": "check", "frame": [20, 350, 120, 20], "attributes": {"AXRole": "AXCheckBox"}}]}]}]},
        {"id": "stray", "frame": [330, 340, 60, 20], "attributes": {"AXRole": "AXGroup"}, "children": [
          {"id": "clipped", "frame": [20, 350, 120, 20], "attributes": {"AXRole": "AXCheckBox"}}]}]}]}]}}],
  "hitTest": [
    {"rect": [10, 10, 80, 20], "node": "button"},
    {"rect": [10, 50, 200, 40], "node": "first"},
    {"rect": [0, 210, 400, 100], "node": "dialog"},
    {"rect": [10, 200, 80, 10], "node": "submit"},
    {"rect": [10, 320, 300, 75], "node": "notebook"},
    {"rect": [0, 0, 400, 400], "node": "page"}]
})";

TEST(ElementHitTestingTest, AHitOnAnAncestorCountsOnlyWhereNothingBetweenClipsTheElement) {
    auto made = FakeAccessibilityBackend::fromJson(kHitPage);
    ASSERT_TRUE(made.has_value()) << (made ? "" : made.error());
    std::shared_ptr<FakeAccessibilityBackend> fake(std::move(*made));
    struct Case {
        const char* name;
        const char* element;
        bool visible;
    };
    const Case cases[] = {
        {"the element itself", "first", true},
        {"a label its button answers for", "label", true},
        {"a list whose centre its box clips away", "list", false},
        {"an item scrolled out of its box, over the page", "second", false},
        {"a button half under a dialog, at its centre", "submit", false},
        {"a check box on a notebook's page, below the page's tab", "check", true},
        {"a check box outside a plain group that holds it", "clipped", false},
    };
    for (const Case& c : cases) {
        UIElement element(fake, fake->node(c.element));
        EXPECT_EQ(certainlyVisible(element), c.visible) << c.name;
        // Only points that show the element are offered for a click.
        const auto point = clickablePoint(element, [](double lo, double hi) { return (lo + hi) / 2; });
        EXPECT_EQ(point.has_value(), c.visible) << c.name;
    }
    // A point of the button above the dialog is offered.
    UIElement submit(fake, fake->node("submit"));
    const auto upper = clickablePoint(submit, [](double lo, double hi) { return lo + (hi - lo) / 4; });
    ASSERT_TRUE(upper.has_value());
    EXPECT_LT(upper->y, 210);
}

} // namespace
} // namespace kv::agent
