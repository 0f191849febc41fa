// The flow container places real children where the flow says, and asks for the flow's height at
// the width it is given.

#include "app/ui/GridFlowLayout.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include <memory>
#include <vector>

namespace kv::app {
namespace {

// Starts the kit session only when no desktop piece is missing; otherwise the matter is left to
// KV_REQUIRE_DESKTOP in the test.
class GridFlowLayoutDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }
};

TEST_F(GridFlowLayoutDesktopTest, ChildrenSitWhereTheFlowPutsThem) {
    KV_REQUIRE_DESKTOP();
    Gtk::Window window;
    GridFlowLayout flow(
        {.horizontal = FlowHorizontal::trailing, .vertical = FlowVertical::bottom, .spacing = {10, 6}});
    const int sizes[][2] = {{60, 20}, {60, 30}, {60, 20}, {150, 10}};
    std::vector<std::unique_ptr<Gtk::DrawingArea>> cards;
    for (const auto& size : sizes) {
        cards.push_back(std::make_unique<Gtk::DrawingArea>());
        cards.back()->set_size_request(size[0], size[1]);
        flow.add(*cards.back());
    }
    // The height of -1 leaves the window's height to what the flow requests.
    window.set_default_size(200, -1);
    window.add(flow);
    window.show_all();
    // Positions are read only after the flow has its 200 pixels and the last card is mapped;
    // before that the allocations may not be final.
    ASSERT_TRUE(
        testing::serveUntil([&] { return flow.get_allocated_width() == 200 && cards[3]->get_mapped(); }));

    // Row 1: cards 0, 1 and 2, an exact fit (60 + 10 + 60 + 10 + 60 = 200, 30 high); row 2: card 3,
    // flush right.
    struct Where {
        int x, y;
    };
    // Row 1 is 30 high, so bottom alignment puts the 20-high cards at y = 30 - 20 = 10. Row 2
    // starts at 30 + 6 = 36, and its 150-wide card at x = 200 - 150 = 50.
    const Where expected[] = {{0, 10}, {70, 0}, {140, 10}, {50, 36}};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        auto a = cards[i]->get_allocation();
        // Both allocations are in the parent window's coordinates, so the difference is the
        // position within the flow.
        EXPECT_EQ(a.get_x() - flow.get_allocation().get_x(), expected[i].x) << i;
        EXPECT_EQ(a.get_y() - flow.get_allocation().get_y(), expected[i].y) << i;
    }
    int minimum = 0, natural = 0;
    flow.get_preferred_height_for_width(200, minimum, natural);
    EXPECT_EQ(natural, 30 + 6 + 10);
}

} // namespace
} // namespace kv::app
