#include "agent/Control/MenuPath.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using platform::Point;
using platform::Rect;

// A menu's items lie at x 10..210, y 30..130; its title above them at x 10..50, y 0..25, and the item
// that opened it as a submenu left of them at x -190..10, y 30..55.
TEST(MenuPathTest, ThePointerEntersTheMenuStraightFromItsTitleOrTheItemThatOpenedIt) {
    const Rect menu{10, 30, 200, 100};
    struct Case {
        const char* name;
        Point pointer;
        std::optional<Point> entry;
    };
    const Case cases[] = {
        {"from the title above: straight down", {30, 12}, Point{30, 34}},
        {"from the opening item at the left: straight across", {-90, 42}, Point{14, 42}},
        {"from below and right: the nearest corner", {400, 300}, Point{206, 126}},
        {"already inside", {100, 80}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entryIntoMenu(c.pointer, menu), c.entry) << c.name;
    EXPECT_EQ(entryIntoMenu({0, 0}, Rect{10, 30, 0, 100}), std::nullopt) << "a menu without area";
}

} // namespace
} // namespace kv::agent
