/*
 * Checks the bubble's outline as plain points, with no drawing context, and the set operations on
 * corners. outlinePoints() flattens the steps of path() into the points they touch, and a table of
 * corner sets and radii compares those with expected lists in order. The other tests read one arc
 * step and the raw bits directly.
 */
#include "app/ui/MessageShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace kv::app {
namespace {

using Point = std::pair<double, double>;

// The outline as the points it passes through: every move and line end, and each arc's start and
// end, with the arc's sweep checked to be a clockwise quarter turn.
std::vector<Point> outlinePoints(const MessageShape& shape, const ShapeRect& rect) {
    std::vector<Point> points;
    for (const auto& step : shape.path(rect)) {
        switch (step.kind) {
        case PathStep::Kind::moveTo:
        case PathStep::Kind::lineTo:
            points.emplace_back(step.x, step.y);
            break;
        case PathStep::Kind::arc:
            EXPECT_NEAR(step.to - step.from, M_PI / 2, 1e-9);
            // Rounding removes the tiny errors of cos and sin at multiples of pi / 2, so that
            // points compare exactly. It needs shapes whose points are whole numbers, as those in
            // the table are.
            points.emplace_back(std::round(step.x + step.radius * std::cos(step.from)),
                                std::round(step.y + step.radius * std::sin(step.from)));
            points.emplace_back(std::round(step.x + step.radius * std::cos(step.to)),
                                std::round(step.y + step.radius * std::sin(step.to)));
            break;
        case PathStep::Kind::close:
            break;
        }
    }
    return points;
}

TEST(MessageShape, PathPassesThroughTheCornersOfItsRawValue) {
    const ShapeRect rect{.x = 0, .y = 0, .width = 100, .height = 40};
    struct Case {
        const char* name;
        int rawValue;
        double radius;
        std::vector<Point> expected;
    };
    // A rounded corner gives three points: the end of the step leading to it, then the arc's start
    // and end. A square corner gives the same point twice. So 13 (1 + 4 + 8, three rounded
    // corners) expects 3 * 3 + 2 = 11 points, 15 expects 12 and 0 expects 8.
    const Case cases[] = {
        {"no corners: the plain rectangle",
         0,
         10,
         {{0, 0}, {0, 0}, {100, 0}, {100, 0}, {100, 40}, {100, 40}, {0, 40}, {0, 40}}},
        {"user bubble (13): top-right square",
         13,
         10,
         {{0, 10},
          {0, 10},
          {10, 0},
          {100, 0},
          {100, 0},
          {100, 30},
          {100, 30},
          {90, 40},
          {10, 40},
          {10, 40},
          {0, 30}}},
        {"agent bubble (14): top-left square",
         14,
         10,
         {{0, 0},
          {0, 0},
          {90, 0},
          {90, 0},
          {100, 10},
          {100, 30},
          {100, 30},
          {90, 40},
          {10, 40},
          {10, 40},
          {0, 30}}},
        {"all corners (15)",
         15,
         10,
         {{0, 10},
          {0, 10},
          {10, 0},
          {90, 0},
          {90, 0},
          {100, 10},
          {100, 30},
          {100, 30},
          {90, 40},
          {10, 40},
          {10, 40},
          {0, 30}}},
        {"radius 0 with all corners",
         15,
         0,
         {{0, 0},
          {0, 0},
          {0, 0},
          {100, 0},
          {100, 0},
          {100, 0},
          {100, 40},
          {100, 40},
          {100, 40},
          {0, 40},
          {0, 40},
          {0, 40}}},
        {"bits beyond the four corners are ignored",
         16 | 2,
         10,
         {{0, 0}, {0, 0}, {90, 0}, {90, 0}, {100, 10}, {100, 40}, {100, 40}, {0, 40}, {0, 40}}},
    };
    for (const auto& c : cases) {
        const MessageShape shape{.corners = {c.rawValue}, .cornerRadius = c.radius};
        EXPECT_EQ(outlinePoints(shape, rect), c.expected) << c.name;
        // outlinePoints() drops the close step, so its place at the end is checked here.
        EXPECT_EQ(shape.path(rect).back().kind, PathStep::Kind::close) << c.name;
    }
}

TEST(MessageShape, LargeRadiusIsNotClamped) {
    const MessageShape shape{.corners = {15}, .cornerRadius = 30};
    const auto steps = shape.path({.x = 0, .y = 0, .width = 40, .height = 40});
    // Step 1 is the top-left arc, right after the opening move. Its centre lies at 0 + 30, while
    // the middle of the side is at 20.
    EXPECT_DOUBLE_EQ(steps[1].radius, 30);
    EXPECT_DOUBLE_EQ(steps[1].x, 30); // centre beyond the middle: arcs overlap
}

TEST(RoundedCorners, SetOperations) {
    const RoundedCorners user = RoundedCorners{RoundedCorners::topLeft} |
                                RoundedCorners{RoundedCorners::bottomLeft} |
                                RoundedCorners{RoundedCorners::bottomRight};
    EXPECT_EQ(user.rawValue, 13);
    // 13 is 1 + 4 + 8 and 14 is 2 + 4 + 8, so the shared bits are 4 + 8 = 12.
    EXPECT_EQ((user & RoundedCorners{14}).rawValue, 12);
    EXPECT_FALSE(user.contains(RoundedCorners::topRight));
}

} // namespace
} // namespace kv::app
