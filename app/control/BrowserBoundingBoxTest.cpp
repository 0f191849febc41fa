/*
 * Checks how each constructor fills a box and whether a box survives the trip through a dynamic
 * value. The element cases run against a fake accessibility tree described in JSON, so no real
 * application is needed.
 */
#include "app/control/BrowserBoundingBox.h"

#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv::app {
namespace {

using platform::Rect;

TEST(BrowserBoundingBoxTest, ABoxWithoutElementHasWebViewCoordinatesOnlyForPageElements) {
    struct Case {
        ElementType type;
        bool hasWebViewFrame;
    };
    const Case cases[] = {{ElementType::HTML, true},
                          {ElementType::UIElement, false},
                          {ElementType::OCR, false},
                          {ElementType::Vision, false},
                          {ElementType::Undefined, false}};
    // Each row leaves the optional arguments out, so the green colour and the empty selector list
    // come from the constructor's defaults.
    for (const auto& c : cases) {
        const BrowserBoundingBox box(c.type, Rect(1, 2, 3, 4), "d");
        EXPECT_EQ(box.frameWebViewCoordinates.has_value(), c.hasWebViewFrame) << toString(c.type);
        if (c.hasWebViewFrame) {
            EXPECT_EQ(*box.frameWebViewCoordinates, Rect(1, 2, 3, 4));
        }
        EXPECT_EQ(box.color, BoxColor::greenColor());
        EXPECT_FALSE(box.element);
        EXPECT_TRUE(box.selectors.empty());
    }
}

// The tree has two buttons: ok has a frame, while reading the frame of lost fails with an error.
TEST(BrowserBoundingBoxTest, AnElementBoxReadsFrameAndDescription) {
    auto fake =
        std::shared_ptr<platform::FakeAccessibilityBackend>(*platform::FakeAccessibilityBackend::fromJson(
            R"({"apps": [{"pid": 1, "root": {"id": "root", "children": [
            {"id": "ok", "frame": [10, 20, 30, 40], "attributes": {"AXRole": "AXButton", "AXTitle": "OK"}},
            {"id": "lost", "errors": {"AXFrame": -25204}, "attributes": {"AXRole": "AXButton", "AXTitle": "Lost"}}]}}]})"));
    const agent::UIElement ok(fake, fake->node("ok")), lost(fake, fake->node("lost"));

    // The web view frame is kept as handed in; it is not derived from the screen frame at 10, 20.
    const BrowserBoundingBox box(ok, Rect(0, 0, 30, 40), BoxColor::redColor(), 3);
    EXPECT_EQ(box.type, ElementType::UIElement);
    EXPECT_EQ(box.frame, Rect(10, 20, 30, 40));
    EXPECT_EQ(box.description, ok.overallDescription());
    EXPECT_EQ(box.frameWebViewCoordinates, Rect(0, 0, 30, 40));
    EXPECT_EQ(box.id, 3);
    EXPECT_EQ(box.color, BoxColor::redColor());
    EXPECT_EQ(*box.element, ok);

    // The failed read shows up as the zero frame, and the omitted colour falls back to green.
    const BrowserBoundingBox frameless(lost);
    EXPECT_EQ(frameless.frame, Rect());
    EXPECT_EQ(frameless.color, BoxColor::greenColor());
    EXPECT_FALSE(frameless.frameWebViewCoordinates);
}

TEST(BrowserBoundingBoxTest, TravelsInADynamicValue) {
    BrowserBoundingBox box(ElementType::HTML, Rect(1, 2, 3, 4), "link", std::nullopt, 5, {"#a"});
    const agent::Value value = toValue(box);
    const BrowserBoundingBox* back = boxIn(value);
    // Stops the test on null, as the next lines dereference the pointer.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->selectors, box.selectors);
    EXPECT_EQ(back->id, 5);
    // A text and an empty value hold no opaque object, so boxIn gives null before it tries the
    // cast.
    EXPECT_EQ(boxIn(agent::Value("link")), nullptr);
    EXPECT_EQ(boxIn(agent::Value()), nullptr);
}

} // namespace
} // namespace kv::app
