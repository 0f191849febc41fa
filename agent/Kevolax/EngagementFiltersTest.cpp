/*
 * Checks the engagement filters against fake accessibility trees written as JSON, with frames and
 * hit-test answers fixed so that results can be worked out by hand. Tree loads such a text into a
 * fake backend, hands out elements by id and turns result lists back into ids, so the comparisons
 * cover order as well as membership. The first tests share kRegionTree and cover region mode,
 * engagement mode, the printed messages and the ranking. The covering tests share kCoverTree,
 * whose hit-test table is filled in per case, because what lies on top of a point decides their
 * outcome.
 */
#include "agent/Kevolax/EngagementFilters.h"

#include "agent/element/DesktopApplications.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using platform::FakeAccessibilityBackend;

// Engagement: window 0, group 0.2, pressable element 0.9, element without role 0.5, other roles 0.
constexpr const char* kRegionTree = R"({"apps": [{"pid": 5, "root":
  {"id": "window", "frame": [0, 0, 100, 100], "attributes": {"AXRole": "AXWindow", "AXTitle": "Main"}, "children": [
    {"id": "group", "frame": [0, 0, 100, 50], "attributes": {"AXRole": "AXGroup"}, "children": [
      {"id": "btn1", "frame": [10, 10, 20, 10], "actions": ["AXPress"], "attributes": {"AXRole": "AXButton", "AXTitle": "One"}},
      {"id": "btn2", "frame": [40, 10, 20, 10], "actions": ["AXPress"], "attributes": {"AXRole": "AXButton", "AXTitle": "Two"}}]},
    {"id": "zero", "frame": [50, 60, 0, 10], "attributes": {"AXRole": "AXGroup"}, "children": [
      {"id": "inZero", "frame": [50, 60, 10, 10], "actions": ["AXPress"], "attributes": {"AXRole": "AXButton"}}]},
    {"id": "outside", "frame": [10, 120, 20, 20], "attributes": {"AXRole": "AXStaticText"}, "children": [
      {"id": "noRole", "frame": [10, 80, 10, 10], "attributes": {"AXTitle": "thing"}}]},
    {"id": "text", "frame": [10, 60, 20, 10], "attributes": {"AXRole": "AXStaticText", "AXValue": "hello"}},
    {"id": "noFrame", "attributes": {"AXRole": "AXButton"}, "children": [
      {"id": "image", "frame": [10, 70, 10, 10], "attributes": {"AXRole": "AXImage"}}]}]}}]})";

struct Tree {
    std::shared_ptr<FakeAccessibilityBackend> fake;
    explicit Tree(const std::string& json) {
        auto made = FakeAccessibilityBackend::fromJson(json);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        // Shared ownership, because the elements made by at() are built on this same backend.
        fake = std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
    }
    UIElement at(const std::string& id) const { return UIElement(fake, fake->node(id)); }
    // Keeps the order and any duplicates of the list, so an expected list also pins the walk order
    // and repeated entries.
    std::vector<std::string> ids(const std::vector<UIElement>& elements) const {
        std::vector<std::string> out;
        for (const auto& e : elements)
            out.push_back(fake->idOf(e.node()));
        return out;
    }
};

using Ids = std::vector<std::string>;

TEST(EngagementFiltersTest, RegionCollectionPrunesBranchesThatLeave) {
    Tree t(kRegionTree);
    // zero (no width) and outside (midpoint below the window) end their branches, with children
    // that would lie inside; noFrame ends its branch too.
    EXPECT_EQ(t.ids(Kevolax::getAllVisibleElements(t.at("window"))),
              (Ids{"window", "group", "btn1", "btn2", "text"}));
    // Passing true selects region mode. The window (engagement 0) and the group (0.2) would be
    // missing here if the default threshold were applied.
    EXPECT_EQ(t.ids(Kevolax::getAllElementsPruned(t.at("window"), PerceptionConfig{}, true)),
              (Ids{"window", "group", "btn1", "btn2", "text"}));
    // The region is the root's frame, not the window's.
    EXPECT_EQ(t.ids(Kevolax::getAllVisibleElements(t.at("group"))), (Ids{"group", "btn1", "btn2"}));
    // The window's centre lies outside a small region, so nothing is collected, not even btn1.
    std::vector<UIElement> into;
    // The window's midpoint is (50, 50), outside 35 by 35, so the walk ends at its first element
    // although btn1's midpoint (20, 15) would fit.
    collectEngagedElements(t.at("window"), true, into, platform::Rect(0, 0, 35, 35), 1.0f);
    EXPECT_TRUE(into.empty());
    // Starting at the group, the midpoints (50, 25), (20, 15) and (50, 15) all lie in the region,
    // and the threshold of 1 is above every engagement value in the tree.
    collectEngagedElements(t.at("group"), true, into, platform::Rect(0, 0, 100, 35), 1.0f);
    EXPECT_EQ(t.ids(into), (Ids{"group", "btn1", "btn2"})); // the threshold is not consulted
}

TEST(EngagementFiltersTest, RootWithoutFrame) {
    Tree t(kRegionTree);
    ::testing::internal::CaptureStdout();
    // The capture covers this one call, so the exact comparison below also shows that the message
    // is printed once.
    EXPECT_TRUE(Kevolax::getAllVisibleElements(t.at("noFrame")).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Root has not frame\n");
    // Engagement mode reads no frames during its walk, yet the missing root frame still gives an
    // empty list, because the check comes before the mode is chosen.
    EXPECT_TRUE(Kevolax::getAllElementsPruned(t.at("noFrame"), PerceptionConfig{}, false).empty());
    EXPECT_TRUE(Kevolax::getAllElementswithEngagementScore(t.at("noFrame")).empty());
}

TEST(EngagementFiltersTest, EngagementModeTable) {
    // The tree has 11 elements and engagement mode visits all of them, so the collected ids and
    // the removed lines of a row add up to 11, as in 4 + 7 for the default threshold. Adding an
    // element to kRegionTree changes every row.
    struct Case {
        const char* name;
        float threshold;
        Ids collected;
        size_t removedLines;
    };
    // The thresholds 0.2 and 0.9 equal values that elements really have, which pins the comparison
    // as "at least" and not "greater than". The element noFrame is a button without a press
    // action, so it ranks 0 and appears in the last row only.
    const Case cases[] = {
        {"default threshold keeps 0.9 and 0.5",
         PerceptionConfig{}.PruningEngagementProbability,
         {"btn1", "btn2", "inZero", "noRole"},
         7},
        {"threshold equal to a group's 0.2 keeps groups",
         0.2f,
         {"group", "btn1", "btn2", "zero", "inZero", "noRole"},
         5},
        {"threshold 0.9 keeps pressable elements only", 0.9f, {"btn1", "btn2", "inZero"}, 8},
        {"threshold 0 keeps everything",
         0.0f,
         {"window", "group", "btn1", "btn2", "zero", "inZero", "outside", "noRole", "text", "noFrame",
          "image"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t(kRegionTree);
        PerceptionConfig config;
        config.PruningEngagementProbability = c.threshold;
        ::testing::internal::CaptureStdout();
        // Passing false selects engagement mode, where inZero and noRole are reached through
        // parents that region mode would prune.
        auto collected = Kevolax::getAllElementsPruned(t.at("window"), config, false);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(t.ids(collected), c.collected);
        size_t lines = 0;
        // Counts the message prefix and not line breaks, so a description that itself spans lines
        // does not disturb the count.
        for (size_t at = out.find("removed by engagement: "); at != std::string::npos;
             at = out.find("removed by engagement: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.removedLines) << out;
    }
}

TEST(EngagementFiltersTest, RemovedLineNamesTheElement) {
    Tree t(kRegionTree);
    std::vector<UIElement> into;
    ::testing::internal::CaptureStdout();
    // The empty region does no harm, since engagement mode ignores it. The text element has
    // engagement 0, below 0.21, so it is reported and not collected.
    collectEngagedElements(t.at("text"), false, into, platform::Rect(), 0.21f);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "removed by engagement: " + t.at("text").overallDescription() + "\n");
    EXPECT_TRUE(into.empty());
}

// Three elements share 0.9 and three share 0, so an unstable sort could swap them and fail the
// comparison. Eight of the 11 elements remain once zero, outside and noFrame are left out.
TEST(EngagementFiltersTest, RankingIsStableAndSkipsOnlyTheOutsideElement) {
    Tree t(kRegionTree);
    std::vector<std::pair<std::string, float>> ranked;
    for (auto& [element, p] : Kevolax::getAllElementswithEngagementScore(t.at("window")))
        ranked.emplace_back(t.fake->idOf(element.node()), p);
    // zero and outside are skipped, their children (inside the window) are not; noFrame is skipped.
    const std::vector<std::pair<std::string, float>> expected = {
        {"btn1", 0.9f},  {"btn2", 0.9f},   {"inZero", 0.9f}, {"noRole", 0.5f},
        {"group", 0.2f}, {"window", 0.0f}, {"text", 0.0f},   {"image", 0.0f}};
    // The pairs are compared exactly, so the scores must be these very float values and not merely
    // close to them.
    EXPECT_EQ(ranked, expected);
}

// Covering: g2 (two children) over c1 and c2, g1 (one child) over d1, a button over e1, an element
// with an unreadable role over f1.
constexpr const char* kCoverTree = R"({"apps": [{"pid": 5, "root":
  {"id": "window", "frame": [0, 0, 200, 200], "attributes": {"AXRole": "AXWindow"}, "children": [
    {"id": "g2", "frame": [0, 0, 100, 50], "attributes": {"AXRole": "AXGroup"}, "children": [
      {"id": "c1", "frame": [10, 10, 20, 10], "attributes": {"AXRole": "AXStaticText"}},
      {"id": "c2", "frame": [40, 10, 20, 10], "attributes": {"AXRole": "AXStaticText"}}]},
    {"id": "edge", "frame": [0, 40, 100, 10], "attributes": {"AXRole": "AXStaticText"}},
    {"id": "g1", "frame": [0, 60, 100, 40], "attributes": {"AXRole": "AXGroup"}, "children": [
      {"id": "d1", "frame": [10, 70, 20, 10], "attributes": {"AXRole": "AXStaticText"}}]},
    {"id": "cover", "frame": [100, 100, 50, 50], "actions": ["AXPress"], "attributes": {"AXRole": "AXButton"}},
    {"id": "e1", "frame": [110, 110, 10, 10], "attributes": {"AXRole": "AXStaticText"}},
    {"id": "odd", "frame": [150, 0, 50, 50], "errors": {"AXRole": -25204}},
    {"id": "f1", "frame": [160, 10, 10, 10], "attributes": {"AXRole": "AXStaticText"}},
    {"id": "nf", "attributes": {"AXRole": "AXStaticText"}}]}}],
  "hitTest": [HITS, {"rect": [900, 900, 1, 1], "node": "window"}]})";

// Puts the case's hit-test entries in place of the HITS marker. The marker is followed by a comma
// in the JSON, so an empty text would break the syntax; a one-point rectangle at (901, 901), far
// from every element, stands in for "no hit".
std::string coverTree(const std::string& hits) {
    std::string json = kCoverTree;
    json.replace(json.find("HITS"), 4,
                 hits.empty() ? std::string(R"({"rect": [901, 901, 1, 1], "node": "window"})") : hits);
    return json;
}

TEST(EngagementFiltersTest, CoveringTable) {
    // One row gives the hit-test entries, the ids passed in, the threshold, whether a main screen
    // exists, and the ids expected back in order.
    struct Case {
        const char* name;
        std::string hits;
        Ids input;
        float threshold;
        bool mainScreen;
        Ids expected;
    };
    // Answers g2 for points in its whole frame, so a hit at the midpoint of c1, (20, 15), finds
    // the group and not c1 itself.
    const std::string overC = R"({"rect": [0, 0, 100, 50], "node": "g2"})";
    // The group g2 has engagement 0.2: at threshold 0.1 it is appended after the surviving e1,
    // while at 0.21 c1 and c2 go and nothing takes their place. The edge element spans 0 to 100
    // across and 40 to 50 down, touching three borders of g2, and still counts as covered. The
    // element odd has no children, yet its unreadable role lets it replace f1, whose midpoint is
    // (165, 15).
    const Case cases[] = {
        {"on top of itself stays", R"({"rect": [0, 0, 100, 50], "node": "c1"})", {"c1"}, 0.21f, true, {"c1"}},
        {"group with two children above threshold replaces",
         overC,
         {"c1", "c2", "e1"},
         0.1f,
         true,
         {"e1", "g2"}},
        {"group below threshold removes without replacement", overC, {"c1", "c2", "e1"}, 0.21f, true, {"e1"}},
        {"borders count as inside", overC, {"edge", "c1"}, 0.21f, true, {}},
        {"group with one child", R"({"rect": [0, 60, 100, 40], "node": "g1"})", {"d1"}, 0.21f, true, {"d1"}},
        {"covered by a button stays",
         R"({"rect": [100, 100, 50, 50], "node": "cover"})",
         {"e1"},
         0.21f,
         true,
         {"e1"}},
        {"unreadable role counts as covering",
         R"({"rect": [150, 0, 50, 50], "node": "odd"})",
         {"f1", "c1"},
         0.21f,
         true,
         {"c1", "odd"}},
        {"nothing under the point", "", {"c1", "d1"}, 0.21f, true, {"c1", "d1"}},
        {"no frame stays", overC, {"nf"}, 0.21f, true, {"nf"}},
        {"no main screen", overC, {"c1", "e1"}, 0.21f, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t(coverTree(c.hits));
        testing::FakeEnvironment environment{testing::WithDevices::no};
        auto desktop = std::make_shared<StaticDesktopApplications>();
        desktop->mainScreen = c.mainScreen;
        environment->workspace = desktop;
        std::vector<UIElement> input;
        // The filter takes no environment argument, so the elements are built with the one
        // prepared above, whose workspace holds the mainScreen setting.
        for (const auto& id : c.input)
            input.push_back(UIElement(t.fake, environment.environment, t.fake->node(id)));
        PerceptionConfig config;
        config.PruningEngagementProbability = c.threshold;
        EXPECT_EQ(t.ids(Kevolax::updateCoveredElement(input, config)), c.expected);
    }
}

// The midpoint of c1, (20, 15), and that of c3, (100, 45), are both answered with g2. c3 reaches
// from 90 to 110 across while g2 ends at 100, so c3 stays in the list, but its hit still adds the
// group a second time. Callers must therefore expect repeated groups.
TEST(EngagementFiltersTest, CoveringGroupIsListedOncePerHit) {
    // c1 and c3 are hit to g2, but c3 lies partly outside it, so it is neither covered nor skipped.
    std::string json =
        coverTree(R"({"rect": [0, 0, 100, 50], "node": "g2"}, {"rect": [90, 40, 30, 20], "node": "g2"})");
    // Replacing zero characters inserts c3 just before nf, as another child of the window.
    json.replace(json.find(R"({"id": "nf")"), 0,
                 R"({"id": "c3", "frame": [90, 40, 20, 10], "attributes": {"AXRole": "AXStaticText"}}, )");
    Tree t(json);
    PerceptionConfig config;
    config.PruningEngagementProbability = 0.1f;
    EXPECT_EQ(t.ids(Kevolax::updateCoveredElement({t.at("c1"), t.at("c3")}, config)),
              (Ids{"c3", "g2", "g2"}));
}

} // namespace
} // namespace kv::agent
