/*
 * Checks the text forms against literal strings and the rectangle operations against small figures
 * worked out by hand. Rectangles are compared with exact equality, which holds because the
 * coordinates used are small whole numbers.
 */
#include "platform/core/Geometry.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

TEST(Geometry, TextForms) {
    struct Case {
        std::string actual;
        std::string expected;
    };
    // The numbers sit on both sides of the layout choice: 100000 stays positional, while 1e16 and
    // 0.00001 switch to an exponent.
    const Case cases[] = {
        {toString(Point{10, 20.5}), "(10.0, 20.5)"},
        {toString(Size{0, -3}), "(0.0, -3.0)"},
        {toString(Rect{1, 2, 300, 0.25}), "(1.0, 2.0, 300.0, 0.25)"},
        {toString(Range{3, 7}), "CFRange(location: 3, length: 7)"},
        {toString(std::optional<Rect>{}), "nil"},
        {toString(std::optional<Rect>{Rect{0, 0, 1, 1}}), "Optional((0.0, 0.0, 1.0, 1.0))"},
        {formatDouble(0.1), "0.1"},
        {formatDouble(1e16), "1e+16"},
        {formatDouble(100000), "100000.0"},
        {formatDouble(0.00001), "1e-05"},
        {formatDouble(-0.0), "-0.0"},
        {formatFloat(0.1f), "0.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(Geometry, RectangleOperations) {
    // a and b overlap in x from 50 to 100 and in y from 25 to 50; far touches neither.
    Rect a{0, 0, 100, 50}, b{50, 25, 100, 50}, far{500, 500, 1, 1};
    EXPECT_EQ(a.intersection(b), (Rect{50, 25, 50, 25}));
    EXPECT_TRUE(a.intersection(far).isEmpty());
    EXPECT_EQ(a.unionWith(b), (Rect{0, 0, 150, 75}));
    // The empty default rectangle must not pull the union to the origin.
    EXPECT_EQ(Rect().unionWith(b), b);
    EXPECT_TRUE(a.contains(Point{0, 0}));
    EXPECT_FALSE(a.contains(Point{100, 10})) << "right edge is outside";
    EXPECT_EQ((Rect{10, 10, -5, -5}).standardized(), (Rect{5, 5, 5, 5}));
    EXPECT_EQ(a.center(), (Point{50, 25}));
}

} // namespace
} // namespace kv::platform
