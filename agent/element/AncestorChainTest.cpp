/*
 * Checks the lazy walk against a fake accessibility tree that counts the live reads per node. Tree
 * builds the backend from JSON, makes elements by id and lists a chain's ancestors as ids, so that
 * expectations can be written in the names used in kTree. One test pins down the exact number of
 * reads, the other the end of the walk in a parent cycle. The read counts depend on the order of
 * the calls before them.
 */
#include "agent/element/AncestorChain.h"

#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::agent {
namespace {

using platform::FakeAccessibilityBackend;

// root -> list -> row -> cell; "loop" names "knot" as its parent and "knot" names "loop": a parent
// cycle that never reaches the root.
constexpr const char* kTree = R"({"apps": [{"pid": 3, "root":
  {"id": "root", "attributes": {"AXRole": "AXWindow"}, "children": [
    {"id": "list", "attributes": {"AXRole": "AXList"}, "children": [
      {"id": "row", "attributes": {"AXRole": "AXRow"}, "children": [
        {"id": "cell", "attributes": {"AXRole": "AXCell"}}]}]},
    {"id": "loop", "attributes": {"AXRole": "AXGroup", "AXParent": {"node": "knot"}}, "children": [
      {"id": "knot", "attributes": {"AXRole": "AXGroup", "AXParent": {"node": "loop"}}, "children": [
        {"id": "tied", "attributes": {"AXRole": "AXButton"}}]}]}]}}]})";

struct Tree {
    std::shared_ptr<FakeAccessibilityBackend> fake;
    Tree() {
        auto made = FakeAccessibilityBackend::fromJson(kTree);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
    }
    UIElement at(const char* id) const { return UIElement(fake, fake->node(id)); }
    std::size_t reads(const char* id) const { return fake->liveReads(fake->node(id)); }
    // Asks for rising steps until at() returns null, which also reads the chain to its end.
    std::vector<std::string> ancestors(AncestorChain& chain) const {
        std::vector<std::string> ids;
        for (std::size_t i = 0; const UIElement* a = chain.at(i); ++i)
            ids.push_back(fake->idOf(a->node()));
        return ids;
    }
};

TEST(AncestorChainTest, WalksOnlyAsFarAsAskedAndReadsEachLinkOnce) {
    Tree tree;
    AncestorChain chain(tree.at("cell"));
    EXPECT_TRUE(chain.contains(tree.at("row")));
    EXPECT_EQ(tree.reads("row"), 0u) << "the row's own parent is not needed to find the row";
    // Reading the row's parent link reaches the list. The list is then the last ancestor, so its
    // role has not come with a link yet and costs one request; the second call is answered from
    // the chain.
    EXPECT_EQ(chain.roleAt(1), "AXList");
    EXPECT_EQ(chain.roleAt(1), "AXList");
    // "loop" is no ancestor of the cell, so this search reads up to the top and closes the chain.
    // The calls after it add no reads.
    EXPECT_FALSE(chain.contains(tree.at("loop")));
    EXPECT_FALSE(chain.contains(tree.at("cell"))) << "the element is no ancestor of itself";
    EXPECT_EQ(tree.ancestors(chain), (std::vector<std::string>{"row", "list", "root"}));
    EXPECT_EQ(chain.at(3), nullptr);
    // One parent read each, and the list's role once, however often they were asked for.
    EXPECT_EQ(tree.reads("cell"), 1u);
    EXPECT_EQ(tree.reads("row"), 1u);
    // One read for the role in roleAt(1), one for the parent link when the search for "loop" went
    // past the list.
    EXPECT_EQ(tree.reads("list"), 2u);
    EXPECT_EQ(tree.reads("root"), 1u);
}

// From "tied" the walk takes "knot", then "loop", whose parent is "knot" again. That repeat is
// refused, so the chain ends with two ancestors and the search for the root returns false instead
// of running on.
TEST(AncestorChainTest, StopsAtAParentCycle) {
    Tree tree;
    AncestorChain chain(tree.at("tied"));
    EXPECT_FALSE(chain.contains(tree.at("root")));
    EXPECT_EQ(tree.ancestors(chain), (std::vector<std::string>{"knot", "loop"}));
    // A closed chain still answers for the ancestors it holds.
    EXPECT_TRUE(chain.contains(tree.at("loop")));
}

} // namespace
} // namespace kv::agent
