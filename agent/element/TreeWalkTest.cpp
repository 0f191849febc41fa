/*
 * Checks the depth-first walk and the ancestor chain against small fake accessibility trees that
 * contain cycles. The JSON trees are loaded into a fake backend, which hands out elements by id
 * and counts live reads per node. The walk tests record what the visitor saw, in order, and
 * compare it with a literal list. The chain tests also compare read counts, so the order of calls
 * inside them matters: a query that reaches further up the chain adds reads.
 */
#include "agent/element/TreeWalk.h"

#include "agent/element/AncestorChain.h"

#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::agent {
namespace {

using platform::FakeAccessibilityBackend;

// root -> a -> (a1, a2 -> back to root), b -> b1 -> b2. The link from a2 back to root is a cycle.
constexpr const char* kWalkTree = R"({"apps": [{"pid": 3, "root":
  {"id": "root", "attributes": {"AXRole": "AXGroup"}, "children": [
    {"id": "a", "attributes": {"AXRole": "AXGroup"}, "children": [
      {"id": "a1", "attributes": {"AXRole": "AXButton"}},
      {"id": "a2", "attributes": {"AXRole": "AXGroup"}, "childRefs": ["root"]}]},
    {"id": "b", "attributes": {"AXRole": "AXGroup"}, "children": [
      {"id": "b1", "attributes": {"AXRole": "AXGroup"}, "children": [
        {"id": "b2", "attributes": {"AXRole": "AXButton"}}]}]}]}}]})";

// root -> list -> row -> cell; "loop" names "knot" as its parent and "knot" names "loop": a parent
// cycle that never reaches the root.
constexpr const char* kParentTree = R"({"apps": [{"pid": 3, "root":
  {"id": "root", "attributes": {"AXRole": "AXWindow"}, "children": [
    {"id": "list", "attributes": {"AXRole": "AXList"}, "children": [
      {"id": "row", "attributes": {"AXRole": "AXRow"}, "children": [
        {"id": "cell", "attributes": {"AXRole": "AXCell"}}]}]},
    {"id": "loop", "attributes": {"AXRole": "AXGroup", "AXParent": {"node": "knot"}}, "children": [
      {"id": "knot", "attributes": {"AXRole": "AXGroup", "AXParent": {"node": "loop"}}, "children": [
        {"id": "tied", "attributes": {"AXRole": "AXButton"}}]}]}]}}]})";

// Loads a tree and translates between ids and elements. Each call to at() builds a new handle
// without a snapshot, so walks over it read the live fake tree, and matches between handles rest
// on the node rather than on a shared object.
struct WalkTree {
    std::shared_ptr<FakeAccessibilityBackend> fake;
    explicit WalkTree(const char* json = kWalkTree) {
        auto made = FakeAccessibilityBackend::fromJson(json);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
    }
    UIElement at(const char* id) const { return UIElement(fake, fake->node(id)); }
    std::string id(const UIElement& e) const { return fake->idOf(e.node()); }
    std::size_t reads(const char* id) const { return fake->liveReads(fake->node(id)); }
    // Follows the chain until at() returns null, which makes it read any links that earlier
    // queries had left unread.
    std::vector<std::string> ancestors(AncestorChain& chain) const {
        std::vector<std::string> ids;
        for (std::size_t i = 0; const UIElement* a = chain.at(i); ++i)
            ids.push_back(id(*a));
        return ids;
    }
};

TEST(ForEachBoundedTest, VisitsInPreOrderAndHonoursTheStepAndTheBounds) {
    struct Case {
        const char* name;
        const char* skipAt; // skipChildren here ("" for none)
        const char* stopAt; // stop here ("" for none)
        WalkOptions options;
        std::vector<std::string> expected; // "id@depth"
    };
    // In the first case a2 offers root again at depth 3, and the visited set refuses it. With
    // maxDepth 1, a1 and a2 are pushed at depth 2 but never visited. With maxNodes 3, the set is
    // full after root, a and a1, so a2 and b are refused when popped.
    const Case cases[] = {
        {"whole tree once, the cycle back to the root cut",
         "",
         "",
         {},
         {"root@0", "a@1", "a1@2", "a2@2", "b@1", "b1@2", "b2@3"}},
        {"a skipped subtree", "a", "", {}, {"root@0", "a@1", "b@1", "b1@2", "b2@3"}},
        {"stop ends the walk after that element", "", "a2", {}, {"root@0", "a@1", "a1@2", "a2@2"}},
        {"depth bound", "", "", {.maxDepth = 1}, {"root@0", "a@1", "b@1"}},
        {"node cap", "", "", {.maxNodes = 3}, {"root@0", "a@1", "a1@2"}},
    };
    WalkTree tree;
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        forEachBounded(
            tree.at("root"),
            [&](const UIElement& e, int depth) {
                const std::string id = tree.id(e);
                // Recorded before the step is chosen, so an element that stops the walk or skips
                // its children still appears in the expected list.
                seen.push_back(id + "@" + std::to_string(depth));
                if (id == c.stopAt)
                    return WalkStep::stop;
                return id == c.skipAt ? WalkStep::skipChildren : WalkStep::descend;
            },
            c.options);
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

TEST(ForEachBoundedTest, EachElementStartsFromItsParentsState) {
    WalkTree tree;
    std::vector<std::string> paths;
    forEachBounded(tree.at("root"), std::string(), [&](const UIElement& e, int, std::string& path) {
        // The state is changed before the children are pushed, so they inherit the longer path.
        // Each child holds its own copy, which is why a2 gets /root/a/a2 and not a path that runs
        // through a1.
        path += "/" + tree.id(e);
        paths.push_back(path);
        return WalkStep::descend;
    });
    EXPECT_EQ(paths, (std::vector<std::string>{"/root", "/root/a", "/root/a/a1", "/root/a/a2", "/root/b",
                                               "/root/b/b1", "/root/b/b1/b2"}));
}

TEST(AncestorChainTest, WalksOnlyAsFarAsAskedAndReadsEachLinkOnce) {
    WalkTree tree(kParentTree);
    AncestorChain chain(tree.at("cell"));
    EXPECT_TRUE(chain.contains(tree.at("row")));
    // Must come before the queries below, which go past the row and so read its parent.
    EXPECT_EQ(tree.reads("row"), 0u) << "the row's own parent is not needed to find the row";
    EXPECT_EQ(chain.roleAt(1), "AXList");
    EXPECT_EQ(chain.roleAt(1), "AXList");
    // A miss has to search the whole chain, up to finding that root has no parent.
    EXPECT_FALSE(chain.contains(tree.at("loop")));
    EXPECT_FALSE(chain.contains(tree.at("cell"))) << "the element is no ancestor of itself";
    EXPECT_EQ(tree.ancestors(chain), (std::vector<std::string>{"row", "list", "root"}));
    EXPECT_EQ(chain.at(3), nullptr);
    // One parent read each, and the list's role once, however often they were asked for.
    EXPECT_EQ(tree.reads("cell"), 1u);
    EXPECT_EQ(tree.reads("row"), 1u);
    EXPECT_EQ(tree.reads("list"), 2u);
    // Learning that root has no parent costs one read as well.
    EXPECT_EQ(tree.reads("root"), 1u);
}

TEST(AncestorChainTest, StopsAtAParentCycle) {
    WalkTree tree(kParentTree);
    AncestorChain chain(tree.at("tied"));
    EXPECT_FALSE(chain.contains(tree.at("root")));
    // The parent of loop is knot, which the chain already holds, so it ends after two entries.
    EXPECT_EQ(tree.ancestors(chain), (std::vector<std::string>{"knot", "loop"}));
    EXPECT_TRUE(chain.contains(tree.at("loop")));
}

} // namespace
} // namespace kv::agent
