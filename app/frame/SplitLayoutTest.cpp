/*
 * Checks the split arithmetic on worked numbers, with no widget or main loop. Tables cover the
 * layout, single drags and single resizes, with rows placed on and just beside each limit. Two
 * further tests feed each result into the next call, as a real drag or a series of resizes would.
 * Results are mostly compared within a small tolerance, as the fractions have no exact binary
 * form.
 */
#include "app/frame/SplitLayout.h"

#include <gtest/gtest.h>

#include <optional>

namespace kv::app {
namespace {

TEST(SplitLayoutTest, TheExtentIsSharedByTheFractionAndTheSeparator) {
    struct Case {
        const char* name;
        double extent, fraction, separator;
        std::optional<double> first, separatorShown, second;
    };
    // An empty optional stands for a part that is not laid out. In the first row the separator is
    // centred on 300, so the children lose 4.5 each: 295.5 + 9 + 695.5 = 1000.
    const Case cases[] = {
        {"a third", 1000, 0.3, 9, 295.5, 9, 695.5},
        {"first collapsed takes no separator half", 1000, 0.005, 9, std::nullopt, std::nullopt, 995},
        {"exactly 0.01 is collapsed", 1000, 0.01, 9, std::nullopt, std::nullopt, 990},
        {"just above 0.01 is open", 1000, 0.0101, 9, 5.6, 9, 985.4},
        {"second collapsed keeps the last separator", 1000, 0.995, 9, 990.5, std::nullopt, std::nullopt},
        {"exactly 0.99 collapses the second", 1000, 0.99, 9, 985.5, std::nullopt, std::nullopt},
        {"before the first measurement", 1000, 0.3, 0, 300, 0, 700},
        {"vertical sidebar split", 800, 0.25, 9, 195.5, 9, 595.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SplitGeometry geometry = splitLayout(c.extent, c.fraction, c.separator);
        // Presence is asserted before any value is read, so a wrongly collapsed part ends the test
        // instead of dereferencing an empty optional.
        ASSERT_EQ(geometry.first.has_value(), c.first.has_value());
        ASSERT_EQ(geometry.separator.has_value(), c.separatorShown.has_value());
        ASSERT_EQ(geometry.second.has_value(), c.second.has_value());
        if (c.first) {
            EXPECT_NEAR(*geometry.first, *c.first, 1e-9);
        }
        if (c.separatorShown) {
            EXPECT_DOUBLE_EQ(*geometry.separator, *c.separatorShown);
        }
        if (c.second) {
            EXPECT_NEAR(*geometry.second, *c.second, 1e-9);
        }
    }
}

TEST(SplitLayoutTest, ADragMovesTheFractionOnlyInsideItsBounds) {
    struct Case {
        const char* name;
        double extent, fraction, translation, minimum;
        std::optional<double> expected;
    };
    // Both limits are exclusive. From 400, a move of -70 lands on the minimum 330 and is refused,
    // while -69 gives 331 and 0.331. In the last row 100 - 14 = 86 just clears 85, and 86 / 400 =
    // 0.215.
    const Case cases[] = {
        {"inside the bounds", 1000, 0.3, 100, 330, 0.4},
        {"to 749 of 1000", 1000, 0.3, 449, 330, 0.749},
        {"to 750 of 1000 is the bound", 1000, 0.3, 450, 330, std::nullopt},
        {"beyond the bound", 1000, 0.3, 600, 330, std::nullopt},
        {"down to the minimum", 1000, 0.4, -70, 330, std::nullopt},
        {"below the minimum", 1000, 0.4, -200, 330, std::nullopt},
        {"just above the minimum", 1000, 0.4, -69, 330, 0.331},
        {"vertical split's small minimum", 400, 0.25, -14, 85, 0.215},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> next = dragFraction(c.extent, c.fraction, c.translation, c.minimum);
        ASSERT_EQ(next.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_NEAR(*next, *c.expected, 1e-12);
        }
    }
}

TEST(SplitLayoutTest, ARefusedDragLeavesTheSeparatorAtItsLastAcceptedPlace) {
    // A drag that runs past the bound and comes back: the fraction stops below 0.75, not at it.
    double fraction = 0.3;
    double separatorAt = 300; // the first child's extent plus half the separator
    const double pointerPath[] = {400, 600, 740, 760, 900, 745, 500};
    const double expected[] = {0.4, 0.6, 0.74, 0.74, 0.74, 0.745, 0.5};
    for (size_t i = 0; i < std::size(pointerPath); ++i) {
        // The translation is taken from the last accepted place. At 760 and 900 the move is
        // refused and separatorAt stays 740, so coming back to 745 is a move of 5 and gives 0.745,
        // with no offset left from the overshoot.
        if (auto next = dragFraction(1000, fraction, pointerPath[i] - separatorAt, 330)) {
            fraction = *next;
            separatorAt = 1000 * fraction;
        }
        EXPECT_NEAR(fraction, expected[i], 1e-12) << "step " << i;
    }
}

TEST(SplitLayoutTest, AResizeKeepsTheFirstChildsExtent) {
    struct Case {
        const char* name;
        double oldExtent, newExtent, fraction, minimum;
        double expected;
    };
    // The first child's extent is what stays: 500 * 0.6 = 300, and 300 / 350 is about 0.857. At or
    // below 0.01 the fraction is returned untouched, whatever the minimum.
    const Case cases[] = {
        {"shrinking", 1000, 500, 0.3, 100, 0.6},
        {"shrinking past the drag bound", 500, 350, 0.6, 100, 300.0 / 350},
        {"growing lowers the fraction", 1000, 2000, 0.3, 100, 0.15},
        {"raised to the minimum", 1000, 2000, 0.3, 330, 0.165},
        {"already below the minimum", 1000, 1100, 0.3, 330, 0.3},
        {"collapsed stays", 1000, 500, 0.01, 330, 0.01},
        {"fully collapsed stays", 1000, 500, 0, 330, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(resizeFraction(c.oldExtent, c.newExtent, c.fraction, c.minimum), c.expected, 1e-12);
    }
}

// The 300 units survive both steps, and the final fraction exceeds dragBound, which limits drags
// but not resizes.
TEST(SplitLayoutTest, AResizeChainFrom1000To500To350) {
    double fraction = resizeFraction(1000, 500, 0.3, 0);
    EXPECT_NEAR(fraction, 0.6, 1e-12);
    fraction = resizeFraction(500, 350, fraction, 0);
    EXPECT_NEAR(fraction, 0.857, 1e-3);
    EXPECT_GT(fraction, SplitLimits::dragBound);
}

} // namespace
} // namespace kv::app
