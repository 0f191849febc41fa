// Numbering page boxes against accessibility boxes, the number map, the PDF rule, the encoded
// picture and its limit, scrolled pages, and the highlight picture's labels, on synthetic boxes.

#include "app/control/perception/SetOfMarks.h"

#include "app/services/Logger.h"
#include "platform/core/Base64.h"
#include "platform/core/TextLayout.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using platform::Image;
using platform::Rect;
using platform::Rgba;

// An opaque background far from the red, green and yellow looked for below, so nearColor cannot
// take blank paper for a drawn box.
constexpr Rgba white{255, 255, 255, 255};

// A page box without a number. The path is both its description and its only selector, so a test
// can recognise the box by its text and match it by its selector. No web-view rectangle is set
// here, so the matching tests need the constructor to provide one.
BrowserBoundingBox markedBox(Rect frame, std::string path = "div") {
    return BrowserBoundingBox(ElementType::HTML, frame, path, BoxColor::redColor(), std::nullopt, {path});
}

// The screen frame lies 1000 away from the web-view rectangle on both axes. Code that compared the
// wrong rectangle would find no overlap, and the tests that expect a match would fail.
BrowserBoundingBox axBox(Rect webViewFrame, std::optional<long long> id, std::string description = "ax") {
    BrowserBoundingBox box(ElementType::UIElement, webViewFrame.offsetBy(1000, 1000), std::move(description),
                           BoxColor::greenColor(), id);
    box.frameWebViewCoordinates = webViewFrame;
    return box;
}

// A filter that drops and merges nothing, so the outcome of composeSetOfMarks depends on its
// numbering, drawing and encoding alone.
std::vector<BrowserBoundingBox> keepAll(const std::vector<BrowserBoundingBox>& boxes, double, double) {
    return boxes;
}

// A missing number stays an empty optional, so the comparison tells it apart from number 0.
std::vector<std::optional<long long>> ids(const std::vector<BrowserBoundingBox>& boxes) {
    std::vector<std::optional<long long>> out;
    for (const auto& box : boxes)
        out.push_back(box.id);
    return out;
}

// JPEG is lossy, so colours are compared with a tolerance: each of red, green and blue may be off
// by up to 59, and alpha is not looked at.
bool nearColor(Rgba a, Rgba b) {
    return std::abs(a.r - b.r) < 60 && std::abs(a.g - b.g) < 60 && std::abs(a.b - b.b) < 60;
}

// Each case sends its page rectangles through numberPageBoxes and compares the resulting numbers
// in input order, so it checks both who matches and in what order fresh numbers are handed out.
TEST(SetOfMarksTest, PageBoxesTakeTheNumberOfAnAccessibilityBoxTheyCover) {
    struct Case {
        const char* name;
        NumberedBoxes ax;
        std::vector<Rect> pages;
        std::vector<std::optional<long long>> expected;
    };
    // The score is the shared area over the larger area: 100 x 96 within 100 x 100 gives 9600 /
    // 10000 = 0.96, above the limit of 0.95, while 100 x 90 gives 0.90, below it. In the third
    // case the matching box has key 1 and id 4, and 4 is expected, so the id is what is adopted.
    const Case cases[] = {
        {"overlap 0.96 adopts the number", {{7, axBox(Rect(0, 0, 100, 96), 7)}}, {Rect(0, 0, 100, 100)}, {7}},
        {"overlap 0.90 takes a fresh number",
         {{7, axBox(Rect(0, 0, 100, 90), 7)}},
         {Rect(0, 0, 100, 100)},
         {8}},
        {"an accessibility box without number never matches",
         {{0, axBox(Rect(0, 0, 100, 100), std::nullopt)}, {1, axBox(Rect(0, 0, 100, 99), 4)}},
         {Rect(0, 0, 100, 100)},
         {4}},
        {"fresh numbers run on past the largest accessibility number",
         {{0, axBox(Rect(500, 500, 10, 10), 0)}, {1, axBox(Rect(0, 0, 50, 50), 1)}},
         {Rect(0, 0, 50, 50), Rect(100, 0, 20, 20), Rect(200, 0, 20, 20)},
         {1, 2, 3}},
        // A text entry numbered without a box leaves a gap: a fresh number must not be one taken.
        {"a numbering with gaps hands out no taken number",
         {{0, axBox(Rect(500, 500, 10, 10), 0)}, {2, axBox(Rect(0, 0, 50, 50), 2)}},
         {Rect(100, 0, 20, 20), Rect(0, 0, 50, 50)},
         {3, 2}},
        {"no accessibility boxes number from 0",
         {},
         {Rect(0, 0, 5, 5), Rect(9, 9, 5, 5), Rect(20, 0, 5, 5)},
         {0, 1, 2}},
        {"a box without web-view rectangle never matches",
         {{0,
           [] {
               auto box = axBox(Rect(0, 0, 10, 10), 0);
               // Removes the rectangle that the matching reads while the screen frame stays. The
               // page box then finds no partner and gets the fresh number 0 + 1 = 1.
               box.frameWebViewCoordinates.reset();
               return box;
           }()}},
         {Rect(0, 0, 10, 10)},
         {1}},
    };
    for (const auto& c : cases) {
        // The page boxes all carry the selector "div" and the accessibility boxes are given none,
        // so a number can be adopted here through overlap only.
        std::vector<BrowserBoundingBox> pages;
        for (const auto& r : c.pages)
            pages.push_back(markedBox(r));
        numberPageBoxes(pages, c.ax);
        EXPECT_EQ(ids(pages), c.expected) << c.name;
    }
}

// A check box's accessible frame takes in its label; the page's box is the box alone. The DOM id
// both name makes them one element with one number; a label beside it keeps a number of its own.
TEST(SetOfMarksTest, APageBoxTakesTheNumberOfTheElementWithItsId) {
    // The accessible frame covers 184 x 20 = 3680 and the page's box 12 x 12 = 144, which scores
    // about 0.04. Only the shared selector can join the two.
    auto checkBox = axBox(Rect(70, 340, 184, 20), 7);
    checkBox.selectors = {"#reminder"};
    const NumberedBoxes ax{{7, checkBox}, {8, axBox(Rect(70, 373, 94, 20), 8)}};
    std::vector<BrowserBoundingBox> pages{markedBox(Rect(70, 344, 12, 12), "#reminder"),
                                          markedBox(Rect(89, 341, 165, 19), "#visit > p > label"),
                                          markedBox(Rect(70, 377, 12, 12), "#person")};
    numberPageBoxes(pages, ax);
    // The label scores 165 x 19 / 3680, about 0.85, which is under the limit, and its selector
    // matches nothing. It takes 9, one past the largest key 8, and the "#person" box takes 10
    // because its selector is on no accessibility box.
    EXPECT_EQ(ids(pages), (std::vector<std::optional<long long>>{7, 9, 10}));
}

// Checks both branches of numberMap, with the warning as the sign of which one ran.
TEST(SetOfMarksTest, NumberMapKeepsTheFirstOfDuplicateNumbers) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::optional<long long>>> boxes;
        std::map<long long, std::string> expected;
        bool warned;
    };
    // In the last case three boxes have only two distinct values, none and 1, so the duplicate
    // branch runs and leaves out the boxes without a number. A single box without a number is
    // still distinct, so it is kept under -1 and no warning is given.
    const Case cases[] = {
        {"distinct numbers", {{"a", 0}, {"b", 3}}, {{0, "a"}, {3, "b"}}, false},
        {"duplicates: first wins", {{"a", 2}, {"b", 2}, {"c", 5}}, {{2, "a"}, {5, "c"}}, true},
        {"one without number under -1", {{"a", std::nullopt}, {"b", 1}}, {{-1, "a"}, {1, "b"}}, false},
        {"duplicates drop the unnumbered",
         {{"a", std::nullopt}, {"b", std::nullopt}, {"c", 1}},
         {{1, "c"}},
         true},
    };
    for (const auto& c : cases) {
        std::vector<BrowserBoundingBox> boxes;
        for (const auto& [path, id] : c.boxes) {
            boxes.push_back(markedBox(Rect(0, 0, 1, 1), path));
            // markedBox gives no number, so it is set afterwards, as numberPageBoxes would do.
            boxes.back().id = id;
        }
        // The capture has to be open before numberMap runs in the loop below. Each case opens its
        // own, so a warning counts only for the case that caused it.
        ScopedLoggerCapture capture;
        std::map<long long, std::string> actual;
        for (const auto& [key, box] : numberMap(boxes))
            actual.emplace(key, box.description);
        EXPECT_EQ(actual, c.expected) << c.name;
        EXPECT_EQ(capture.contains("Boxes from HTML have duplicate ids."), c.warned) << c.name;
    }
}

// The map is the same in all cases, the page box under 1, which is one past accessibility number
// 0. Only the boxes that are drawn change with the address.
TEST(SetOfMarksTest, PdfAddressesDrawTheAccessibilityBoxesButMapThePageBoxes) {
    struct Case {
        const char* name;
        std::optional<std::string> address;
        bool drawsAccessibility;
    };
    const Case cases[] = {
        {"a PDF", "http://127.0.0.1/report.pdf", true},
        {"upper-case extension is no PDF", "http://127.0.0.1/report.PDF", false},
        {"an HTML page", "http://127.0.0.1/index.html", false},
        {"no address", std::nullopt, false},
    };
    // The two rectangles do not touch, so the page box cannot take number 0 by overlap, and a
    // pixel beside one of them cannot belong to the outline of the other.
    const Rect pageRect(20, 20, 50, 30), axRect(200, 50, 60, 40);
    for (const auto& c : cases) {
        SetOfMarksInputs inputs{Image(400, 300, white), {markedBox(pageRect, "a#x")}, c.address};
        const NumberedBoxes ax{{0, axBox(axRect, 0)}};
        const auto observation = composeSetOfMarks(inputs, ax, 0.5, keepAll);
        ASSERT_TRUE(observation.image && observation.text) << c.name;
        ASSERT_EQ(observation.boxes.size(), 1u) << c.name;
        EXPECT_EQ(observation.boxes.at(1).description, "a#x") << c.name;
        // The text is decoded back into a picture, so the colour checks cover the encoding as well
        // as the drawing.
        const auto decoded = Image::decode(*platform::base64Decode(*observation.text));
        ASSERT_TRUE(decoded) << c.name;
        // The outline is looked for two pixels left of the box at mid height: (198, 70) for the
        // accessibility box and (18, 35) for the page box. Green and red are the colours the two
        // helpers gave the boxes.
        const bool axDrawn =
            nearColor(decoded->pixel(int(axRect.minX()) - 2, int(axRect.midY())), {0, 255, 0, 255});
        const bool pageDrawn =
            nearColor(decoded->pixel(int(pageRect.minX()) - 2, int(pageRect.midY())), {255, 0, 0, 255});
        EXPECT_EQ(axDrawn, c.drawsAccessibility) << c.name;
        EXPECT_EQ(pageDrawn, !c.drawsAccessibility) << c.name;
    }
}

// Covers the branch of composeSetOfMarks for an empty filter result, with its one success and its
// two ways to fail, which log the same message.
TEST(SetOfMarksTest, WithoutPageBoxesThePlainScreenshotComesBack) {
    struct Case {
        const char* name;
        std::optional<Image> screenshot;
        long long limit;
        bool pictured;
        const char* message;
    };
    // A limit of 10 characters is too short for the text of a picture, so the third case fails in
    // the encoding although a screenshot is there.
    const Case cases[] = {
        {"screenshot encoded", Image(64, 48, white), setOfMarksImageLimit, true,
         "No boxes after filtering. Returning screenshot without boxes."},
        {"no screenshot", std::nullopt, setOfMarksImageLimit, false,
         "Could not convert image to base64 string."},
        {"text over the limit", Image(64, 48, white), 10, false, "Could not convert image to base64 string."},
    };
    for (const auto& c : cases) {
        ScopedLoggerCapture capture;
        // A filter that drops everything: the PDF rule is never reached.
        const auto observation = composeSetOfMarks(
            {c.screenshot, {markedBox(Rect(0, 0, 5, 5))}, "x.pdf"}, {}, 0.5,
            [](const auto&, double, double) { return std::vector<BrowserBoundingBox>{}; }, c.limit);
        EXPECT_EQ(observation.image.has_value(), c.pictured) << c.name;
        EXPECT_EQ(observation.text.has_value(), c.pictured) << c.name;
        EXPECT_TRUE(observation.boxes.empty()) << c.name;
        EXPECT_TRUE(capture.contains(c.message)) << c.name;
        // The address ends in ".pdf", so this message would appear if the PDF rule were reached
        // before the check for an empty list.
        EXPECT_FALSE(capture.contains("Current state is a PDF")) << c.name;
        // Only the text is compressed; the returned picture must still equal the screenshot.
        if (observation.image)
            EXPECT_EQ(*observation.image, *c.screenshot) << c.name;
    }
}

TEST(SetOfMarksTest, DrawnPicturesStayWithinTheCharacterLimit) {
    // Noise compresses badly: the first factors give texts over the limit and the ladder goes on.
    Image noise(1800, 1400);
    // A linear congruential generator with a fixed seed gives the same noise on each run. The
    // arithmetic wraps modulo 2^32, which is well defined for unsigned numbers.
    uint32_t state = 12345;
    for (auto& byte : noise.mutableBytes()) {
        state = state * 1664525 + 1013904223;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods, and a regular pattern would compress too well.
        byte = uint8_t(state >> 24);
    }
    // Sets each pixel opaque after the fill, so random transparency plays no part in the drawing
    // or the encoding.
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, [&] {
                auto p = noise.pixel(x, y);
                p.a = 255;
                return p;
            }());
    const auto observation =
        composeSetOfMarks({noise, {markedBox(Rect(10, 10, 40, 40))}, std::nullopt}, {}, 0.5, keepAll);
    ASSERT_TRUE(observation.text);
    // The upper bound is the value of setOfMarksImageLimit, the default used by the call above.
    // The lower bound rules out a picture that was shrunk to almost nothing in order to fit.
    EXPECT_LE(observation.text->size(), 5000000u);
    EXPECT_GT(observation.text->size(), 100000u);
}

TEST(SetOfMarksTest, ScrolledAriaHiddenBoxesAreNumberedAndDrawnWhereTheyAreShown) {
    // The page program reports page coordinates; the page is scrolled down by 500.
    const auto reported = std::vector{markedBox(Rect(20, 700, 90, 25), "button#far")};
    // The scroll turns y 700 into 200, exactly where accessibility box 4 lies, so the overlap is
    // 1. Without the shift the two would not intersect and the page box would be given 5.
    const auto visible = toVisibleArea(reported, {0, 500});
    ASSERT_EQ(visible.at(0).frame, Rect(20, 200, 90, 25));
    ASSERT_EQ(visible.at(0).frameWebViewCoordinates, Rect(20, 200, 90, 25));
    const NumberedBoxes ax{{0, axBox(Rect(300, 10, 30, 30), 0)}, {4, axBox(Rect(20, 200, 90, 25), 4, "far")}};
    ScopedLoggerCapture capture;
    const auto observation =
        composeSetOfMarks({Image(400, 300, white), visible, std::nullopt}, ax, 0.5, keepAll);
    // The message names the first fresh number, 4 + 1 = 5, before any matching is done, so it
    // appears although no box here ends up with it.
    EXPECT_TRUE(
        capture.contains("Boxes from HTML that do not overlap with boxes from AX will start with number 5"));
    EXPECT_TRUE(capture.contains("ax box {4: far} has overlap with html box {button#far}"));
    ASSERT_EQ(observation.boxes.size(), 1u);
    EXPECT_EQ(observation.boxes.begin()->first, 4);
    const auto decoded = Image::decode(*platform::base64Decode(*observation.text));
    ASSERT_TRUE(decoded);
    // The point is two pixels left of the box's edge at x 20 and near its middle, 200 + 25 / 2.
    // Red shows that the page box was drawn and not the green accessibility box of the same size.
    EXPECT_TRUE(nearColor(decoded->pixel(18, 212), {255, 0, 0, 255}));
}

TEST(SetOfMarksTest, HighlightLabelsEachBoxWithItsKey) {
    // The accessibility numbering skips from 1 to 12; page boxes follow under 2 and 3.
    NumberedBoxes ax;
    // These frames are screen coordinates. The root below starts at (1000, 2000), so the two boxes
    // should be drawn at (20, 40) and (20, 140).
    BrowserBoundingBox first(ElementType::UIElement, Rect(1020, 2040, 60, 30), "first",
                             BoxColor::greenColor(), 1);
    BrowserBoundingBox twelfth(ElementType::UIElement, Rect(1020, 2140, 60, 30), "twelfth",
                               BoxColor::greenColor(), 12);
    ax.emplace(1, first);
    ax.emplace(12, twelfth);
    const Rect root(1000, 2000, 400, 300);
    const auto result = composeHighlight(
        Image(400, 300, white), ax, root,
        {markedBox(Rect(200, 40, 50, 30), "a"), markedBox(Rect(200, 140, 50, 30), "b")}, "focused");
    std::vector<long long> keys, labels;
    for (const auto& [key, box] : result.boxes)
        keys.push_back(key);
    for (const auto& box : result.drawn)
        labels.push_back(box.id.value_or(-1));
    // Two accessibility boxes make the page boxes start at key 2. The map is ordered by key, so 12
    // comes last, and drawn follows the same order.
    EXPECT_EQ(keys, (std::vector<long long>{1, 2, 3, 12}));
    EXPECT_EQ(labels, keys);
    EXPECT_EQ(result.focusedElement, "focused");
    // Accessibility frames move by the root's origin; page boxes are in the web view already.
    EXPECT_EQ(result.drawn[0].frame, Rect(20, 40, 60, 30));
    EXPECT_EQ(result.drawn[1].frame, Rect(200, 40, 50, 30));
    EXPECT_EQ(result.boxes.at(1).frame, first.frame) << "the map keeps the boxes' own frames";

    // The tag inside each box's top-left corner is as wide as its label ("12" is wider than "1"), from
    // the grown rectangle's left edge (1.5 outside the box) to its label's width plus 2.
    auto tagWidth = [&](const Rect& r, Rgba color) {
        // Walks right along the row one pixel below the box's top edge, from one pixel left of the
        // box, and counts pixels near the given colour. For a box at (20, 40) it starts at (19,
        // 41); it stops at the first other colour or at the box's right edge.
        const int y = int(r.minY()) + 1;
        int x = int(r.minX()) - 1;
        while (x < int(r.maxX()) && nearColor(result.image.pixel(x, y), color))
            ++x;
        return x - (int(r.minX()) - 1);
    };
    // The colour goes with the position in drawn and not with the label: key 1 is at index 0 and
    // key 12 at index 3.
    const int one = tagWidth(result.drawn[0].frame, {255, 0, 0, 255});      // palette 0
    const int twelve = tagWidth(result.drawn[3].frame, {255, 255, 0, 255}); // palette 3
    // The label is measured here instead of being compared with a fixed width, so the test does
    // not depend on which font the system uses for Sans. The tolerance takes up edges that fall
    // between whole pixels.
    EXPECT_NEAR(one, platform::TextLayout("1", "Sans 12").width() + 1.5, 1.5);
    EXPECT_NEAR(twelve, platform::TextLayout("12", "Sans 12").width() + 1.5, 1.5);
}

// Runs composeHighlight with no boxes and no root frame, which must end in its early return before
// any drawing.
TEST(SetOfMarksTest, HighlightWithoutBoxesReturnsThePicture) {
    const Image picture(40, 30, white);
    const auto result = composeHighlight(picture, {}, std::nullopt, {}, "");
    EXPECT_EQ(result.image, picture);
    EXPECT_TRUE(result.boxes.empty());
}

} // namespace
} // namespace kv::app
