#include "agent/Perception/PressedRegion.h"

#include "platform/screen/fake/FakeScreenCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {
namespace {

using platform::Rect;
using platform::Rgba;

constexpr Rgba kRegionRed{255, 0, 0, 255};
constexpr Rgba kRegionWhite{255, 255, 255, 255};
constexpr Rgba kRegionBlue{0, 0, 255, 255};

// What is drawn in the watched region before a look; absent: nothing.
struct RegionPaint {
    Rgba color;
    bool insideRegion = true;
};

struct RegionCase {
    std::string name;
    std::optional<RegionPaint> beforeThePress; // between the first look and the last one before the press
    std::vector<std::optional<RegionPaint>> beforeEachLook;
    std::vector<bool> confirmed; // what each look after the press says
};

TEST(PressedRegion, ConfirmsAChangeOnceItHoldsStill) {
    const std::vector<RegionCase> cases = {
        {"nothing drawn", {}, {{}, {}, {}}, {false, false, false}},
        // The first frame of a change may come before the page acted on the press.
        {"a change that holds", {}, {RegionPaint{kRegionRed}, {}, {}}, {false, true, true}},
        {"a change that is there at the first look", {}, {RegionPaint{kRegionRed}, {}}, {false, true}},
        {"a change still going on",
         {},
         {RegionPaint{kRegionRed}, RegionPaint{kRegionBlue}, {}},
         {false, false, true}},
        // A pressed look drawn and taken back at once is no sign.
        {"a flicker", {}, {RegionPaint{kRegionRed}, RegionPaint{kRegionWhite}, {}}, {false, false, false}},
        {"a change elsewhere", {}, {RegionPaint{kRegionRed, false}, {}, {}}, {false, false, false}},
        // A region that changes on its own (an animation, a caret) says nothing.
        {"a region changing before the press",
         RegionPaint{kRegionBlue},
         {RegionPaint{kRegionRed}, {}, {}},
         {false, false, false}},
    };
    const Rect region{100, 100, 40, 20};
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<platform::FakeScreenCapture>(400, 300, kRegionWhite);
        const auto paint = [&](const RegionPaint& p) {
            if (p.insideRegion)
                screen->paint(110, 105, 10, 10, p.color);
            else
                screen->paint(300, 200, 10, 10, p.color);
        };
        PressedRegion watched(screen, region);
        if (c.beforeThePress)
            paint(*c.beforeThePress);
        watched.beforePress();
        ASSERT_EQ(c.beforeEachLook.size(), c.confirmed.size());
        for (std::size_t look = 0; look < c.confirmed.size(); ++look) {
            if (c.beforeEachLook[look])
                paint(*c.beforeEachLook[look]);
            EXPECT_EQ(watched.changedAndSettled(), c.confirmed[look]) << "look " << look;
        }
    }
}

TEST(PressedRegion, WatchesTheElementNearThePointAndThePointItself) {
    struct RegionAround {
        std::string name;
        std::optional<Rect> element;
        Rect expected;
    };
    const platform::Point point{500, 400};
    const std::vector<RegionAround> cases = {
        {"no element", std::nullopt, {484, 384, 32, 32}},
        {"a small button", Rect{470, 390, 60, 20}, {470, 384, 60, 32}},
        // A wide field is watched near the point only, not along its whole width.
        {"a wide field", Rect{100, 380, 900, 40}, {300, 380, 400, 40}},
        {"an element away from the point", Rect{0, 0, 10, 10}, {484, 384, 32, 32}},
    };
    for (const RegionAround& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PressedRegion::around(point, c.element), c.expected);
    }
}

} // namespace
} // namespace kv::agent
