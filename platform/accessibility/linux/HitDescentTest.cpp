#include "platform/accessibility/linux/HitDescent.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kv::platform {
namespace {

NodeHandle pathNode(const std::string& name) {
    return NodeHandle(":1.3", "/" + name);
}

// A tree answering hit tests at one point: each node names the child under it, and counts the
// round trips the descent makes and the questions in them.
struct FakeTree {
    std::map<std::string, std::string> childAt; // node -> the child it names at the point
    std::map<std::string, std::string> heldBy;  // node naming none -> the child holding the point
    std::map<std::string, bool> cannotHitTest;  // nodes that answer with an error
    int roundTrips = 0;
    int questions = 0;

    HitDescent::AskAll ask() {
        return [this](const std::vector<NodeHandle>& nodes) {
            ++roundTrips;
            std::vector<HitDescent::Answer> answers;
            for (const auto& n : nodes) {
                ++questions;
                const std::string name = n.path().substr(1);
                if (cannotHitTest[name])
                    answers.push_back(std::unexpected(AxError::attributeUnsupported));
                else if (auto c = childAt.find(name); c != childAt.end())
                    answers.push_back(pathNode(c->second));
                else
                    answers.push_back(std::nullopt);
            }
            return answers;
        };
    }
    HitDescent::Holder holder() {
        return [this](const NodeHandle& n, bool) -> std::optional<NodeHandle> {
            ++roundTrips;
            if (auto h = heldBy.find(n.path().substr(1)); h != heldBy.end())
                return pathNode(h->second);
            return std::nullopt;
        };
    }
    std::vector<NodeHandle> descend(HitDescent& hits, const std::string& window) {
        return hits.descend(pathNode(window), ask(), holder(), 256);
    }
};

// A browser window: chrome levels down to the web view, whose page another program serves.
FakeTree browserWindow() {
    FakeTree tree;
    tree.childAt = {{"window", "box"},    {"box", "paned"},  {"paned", "overlay"},
                    {"overlay", "stack"}, {"stack", "view"}, {"page", "field"}};
    tree.heldBy = {{"view", "root"}, {"root", "page"}};
    tree.cannotHitTest = {{"root", true}};
    return tree;
}

std::vector<NodeHandle> nodes(std::initializer_list<const char*> names) {
    std::vector<NodeHandle> out;
    for (const char* n : names)
        out.push_back(pathNode(n));
    return out;
}

TEST(HitDescent, ASecondDescentInTheWindowAsksTheKeptPathInOneRoundTrip) {
    FakeTree tree = browserWindow();
    HitDescent hits;
    const auto expected =
        nodes({"window", "box", "paned", "overlay", "stack", "view", "root", "page", "field"});
    EXPECT_EQ(tree.descend(hits, "window"), expected);
    const int firstRoundTrips = tree.roundTrips;
    EXPECT_EQ(firstRoundTrips, 9 + 3); // a question per level, and the three nodes naming no child

    tree.roundTrips = 0;
    EXPECT_EQ(tree.descend(hits, "window"), expected);
    // One round trip for every question, and the holders' own reads.
    EXPECT_EQ(tree.roundTrips, 1 + 3);
}

TEST(HitDescent, AKeptPathThatNoLongerHoldsIsLeftWhereTheToolkitAnswersOtherwise) {
    FakeTree tree = browserWindow();
    HitDescent hits;
    tree.descend(hits, "window");

    struct Case {
        const char* name;
        std::map<std::string, std::string> changedChildAt;
        std::vector<NodeHandle> expected;
    };
    const Case cases[] = {
        {"a menu open over the page",
         {{"overlay", "menu"}, {"menu", "item"}},
         nodes({"window", "box", "paned", "overlay", "menu", "item"})},
        {"a dialog inside the page",
         {{"page", "dialog"}, {"dialog", "title"}},
         nodes({"window", "box", "paned", "overlay", "stack", "view", "root", "page", "dialog", "title"})},
        {"another tab's view in front",
         {{"stack", "otherView"}},
         nodes({"window", "box", "paned", "overlay", "stack", "otherView"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree changed = browserWindow();
        for (const auto& [from, to] : c.changedChildAt)
            changed.childAt[from] = to;
        HitDescent kept = hits;
        EXPECT_EQ(changed.descend(kept, "window"), c.expected);
        // The answers are the toolkit's, whatever was kept: the kept path of the changed window is
        // what this descent found.
        EXPECT_EQ(kept.keptPath(pathNode("window")), c.expected);
    }
}

TEST(HitDescent, APathIsKeptPerWindowAndNeverAskedInAnother) {
    FakeTree tree = browserWindow();
    tree.childAt["dialogWindow"] = "button";
    HitDescent hits;
    tree.descend(hits, "window");

    tree.roundTrips = 0;
    tree.questions = 0;
    EXPECT_EQ(tree.descend(hits, "dialogWindow"), nodes({"dialogWindow", "button"}));
    // Asked level by level: the browser window's path is not asked ahead in the dialog.
    EXPECT_EQ(tree.questions, 2);
    EXPECT_EQ(hits.keptPath(pathNode("dialogWindow")), nodes({"dialogWindow", "button"}));
    EXPECT_EQ(hits.keptPath(pathNode("window")).size(), 9u);
}

// The kept path's answers asked by the caller in a round of its own (with the window's other reads)
// are taken as the descent's own: the path costs no round trip. Answers asked for another path than
// the one kept (the page changed since the caller looked) are left, and the kept path is asked.
TEST(HitDescent, AnswersAskedAheadForTheKeptPathAreTakenAndOthersLeft) {
    FakeTree tree = browserWindow();
    HitDescent hits;
    const auto expected = tree.descend(hits, "window");
    const auto kept = hits.keptPath(pathNode("window"));

    FakeTree caller = browserWindow(); // the caller's own round, counted apart
    HitDescent::AskedAhead ahead{kept, caller.ask()(kept)};
    tree.roundTrips = 0;
    EXPECT_EQ(hits.descend(pathNode("window"), tree.ask(), tree.holder(), 256, std::move(ahead)), expected);
    EXPECT_EQ(tree.roundTrips, 3); // the holders' reads alone

    auto otherPath = kept;
    otherPath.pop_back();
    HitDescent::AskedAhead stale{otherPath, caller.ask()(otherPath)};
    stale.answers.back() = pathNode("elsewhere"); // not what the kept path's node answers now
    tree.roundTrips = 0;
    EXPECT_EQ(hits.descend(pathNode("window"), tree.ask(), tree.holder(), 256, std::move(stale)), expected);
    EXPECT_EQ(tree.roundTrips, 1 + 3);
}

TEST(HitDescent, AParentCycleEndsTheDescent) {
    FakeTree tree;
    tree.childAt = {{"window", "a"}, {"a", "b"}, {"b", "a"}};
    HitDescent hits;
    EXPECT_EQ(tree.descend(hits, "window"), nodes({"window", "a", "b"}));
    EXPECT_EQ(tree.descend(hits, "window"), nodes({"window", "a", "b"}));
}

} // namespace
} // namespace kv::platform
