#include "agent/element/TreeWalk.h"

#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::agent {
namespace {

using platform::FakeAccessibilityBackend;

// root -> a -> (a1, a2 -> back to root), b -> b1 -> b2. The link from a2 back to root is a cycle.
constexpr const char* kTree = R"({"apps": [{"pid": 3, "root":
  {"id": "root", "attributes": {"AXRole": "AXGroup"}, "children": [
    {"id": "a", "attributes": {"AXRole": "AXGroup"}, "children": [
      {"id": "a1", "attributes": {"AXRole": "AXButton"}},
      {"id": "a2", "attributes": {"AXRole": "AXGroup"}, "childRefs": ["root"]}]},
    {"id": "b", "attributes": {"AXRole": "AXGroup"}, "children": [
      {"id": "b1", "attributes": {"AXRole": "AXGroup"}, "children": [
        {"id": "b2", "attributes": {"AXRole": "AXButton"}}]}]}]}}]})";

struct Tree {
    std::shared_ptr<FakeAccessibilityBackend> fake;
    Tree() {
        auto made = FakeAccessibilityBackend::fromJson(kTree);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
    }
    UIElement at(const char* id) const { return UIElement(fake, fake->node(id)); }
    std::string id(const UIElement& e) const { return fake->idOf(e.node()); }
};

TEST(ForEachBoundedTest, VisitsInPreOrderAndHonoursTheStepAndTheBounds) {
    struct Case {
        const char* name;
        const char* skipAt; // skipChildren here ("" for none)
        const char* stopAt; // stop here ("" for none)
        WalkOptions options;
        std::vector<std::string> expected; // "id@depth"
    };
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
    Tree tree;
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        forEachBounded(
            tree.at("root"),
            [&](const UIElement& e, int depth) {
                const std::string id = tree.id(e);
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
    Tree tree;
    std::vector<std::string> paths;
    forEachBounded(tree.at("root"), std::string(), [&](const UIElement& e, int, std::string& path) {
        path += "/" + tree.id(e);
        paths.push_back(path);
        return WalkStep::descend;
    });
    EXPECT_EQ(paths, (std::vector<std::string>{"/root", "/root/a", "/root/a/a1", "/root/a/a2", "/root/b",
                                               "/root/b/b1", "/root/b/b1/b2"}));
}

} // namespace
} // namespace kv::agent
