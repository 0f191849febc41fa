/*
 * Drives TreeMirror through its public calls with a small made-up tree and fixed points in time,
 * so no running application or real clock is involved. Helpers build handles and entries from
 * short names; a typical test fills a mirror, applies changes or live reads, and then checks what
 * find(), walk(), trusted() or size() answers. Tests with a table of cases build a new mirror for
 * each row, so one row cannot affect the next. Passing times as offsets from kStart lets a test
 * reach an age of 31 s without waiting.
 */
#include "platform/accessibility/linux/TreeMirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace kv::platform {
namespace {

using namespace std::chrono_literals;
using Kind = TreeChange::Kind;

const std::string kBus = ":1.7";

// The bus is part of the handle, so the same name on another bus is a different node.
NodeHandle node(const std::string& name, const std::string& bus = kBus) {
    return NodeHandle(bus, "/org/a11y/atspi/accessible/" + name);
}

// An empty parent leaves the handle null, which fill() takes as a node without a parent. A named
// parent lies on kBus, so nodes of other buses are built here without one.
MirroredNode item(const std::string& parent, int index, int childCount, const std::string& name = "") {
    MirroredNode m;
    if (!parent.empty())
        m.parent = node(parent);
    m.index = index;
    m.childCount = childCount;
    m.facts.name = name;
    return m;
}

// root
//   a (b, c)
//   d
TreeMirror::Nodes smallTree() {
    // Counts and indices agree on purpose: root and a each announce two children, and those carry
    // the indices 0 and 1. Tests that need a cache that does not add up alter one value of this
    // tree.
    return {{node("root"), item("", -1, 2)},
            {node("a"), item("root", 0, 2)},
            {node("b"), item("a", 0, 0, "Bee")},
            {node("c"), item("a", 1, 0)},
            {node("d"), item("root", 1, 0)}};
}

// Cuts each path after its last slash and sorts the names, so expectations do not depend on the
// order of the walk.
std::vector<std::string> names(const std::vector<NodeHandle>& handles) {
    std::vector<std::string> out;
    for (const auto& h : handles)
        out.push_back(h.path().substr(h.path().rfind('/') + 1));
    std::sort(out.begin(), out.end());
    return out;
}

// The clock's epoch; only differences between time points matter to the mirror.
const TreeMirror::Clock::time_point kStart{};

TEST(TreeMirror, FillGivesEveryChildListThatParentsAndIndicesMakeWhole) {
    TreeMirror mirror;
    mirror.fill(kBus, smallTree(), kStart);
    auto walk = mirror.walk(node("root"), 100);
    EXPECT_EQ(names(walk.members), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(walk.toRead.empty());
    ASSERT_TRUE(mirror.find(node("a"))->children);
    // Compared without names(), because the order has to follow the indices and sorting would hide
    // a wrong one.
    EXPECT_EQ(*mirror.find(node("a"))->children, (std::vector<NodeHandle>{node("b"), node("c")}));
}

TEST(TreeMirror, FillLeavesChildListsOpenWhereTheCacheDoesNotAddUp) {
    struct Case {
        const char* name;
        MirroredNode second; // the second child of a
    };
    // The children of a end up with the indices 0 and 2 in the first row and 0 and 0 in the
    // second. In the third they are whole, and the loop below takes away the count of a instead.
    const Case cases[] = {
        {"a gap in the indices", item("a", 2, 0)},
        {"a repeated index", item("a", 0, 0)},
        {"a child count the cache does not know", item("a", 1, 0)},
    };
    for (const auto& c : cases) {
        auto tree = smallTree();
        tree[node("c")] = c.second;
        // The row is picked by its name, so renaming it in the table without changing this text
        // would leave the count at 2 and the child list whole.
        if (std::string(c.name) == "a child count the cache does not know")
            tree[node("a")].childCount = -1;
        TreeMirror mirror;
        mirror.fill(kBus, tree, kStart);
        auto walk = mirror.walk(node("root"), 100);
        EXPECT_FALSE(mirror.find(node("a"))->children) << c.name;
        EXPECT_TRUE(walk.toRead.empty()) << c.name;
        EXPECT_EQ(names(walk.childrenToRead), (std::vector<std::string>{"a"})) << c.name;
        // The list of root is still whole, so a and d are found, while b and c can only be reached
        // through the list that a lacks.
        EXPECT_EQ(names(walk.members), (std::vector<std::string>{"a", "d"})) << c.name;
    }
}

TEST(TreeMirror, ChangesMarkWhatMustBeReadAgain) {
    struct Case {
        const char* name;
        TreeChange change;
        std::vector<std::string> toRead;         // facts
        std::vector<std::string> childrenToRead; // child lists
        std::vector<std::string> members;
    };
    MirroredNode added = item("a", 2, 0, "New");
    // Removing a also drops the list of root, so even d is out of reach until root's children are
    // read again. Adding e drops the list of its parent a in the same way. The last row names a
    // bus with no mirror, so it touches nothing here.
    const Case cases[] = {
        {"a name changed", {Kind::factsChanged, node("b"), {}}, {"b"}, {}, {"a", "b", "c", "d"}},
        {"children changed", {Kind::childrenChanged, node("a"), {}}, {}, {"a"}, {"a", "d"}},
        {"a node removed", {Kind::removed, node("a"), {}}, {}, {"root"}, {}},
        {"a node added", {Kind::added, node("e"), added}, {}, {"a"}, {"a", "d"}},
        {"a change elsewhere", {Kind::factsChanged, node("b", ":1.9"), {}}, {}, {}, {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases) {
        TreeMirror mirror;
        mirror.fill(kBus, smallTree(), kStart);
        // Goes through the queue instead of calling apply() directly, so that recording and
        // applying are covered as well.
        mirror.record(c.change);
        mirror.applyRecorded(kStart);
        auto walk = mirror.walk(node("root"), 100);
        EXPECT_EQ(names(walk.toRead), c.toRead) << c.name;
        EXPECT_EQ(names(walk.childrenToRead), c.childrenToRead) << c.name;
        EXPECT_EQ(names(walk.members), c.members) << c.name;
    }
}

TEST(TreeMirror, ARefillKeepsChildListsReadLiveWhileTheCountHolds) {
    struct Case {
        const char* name;
        int childCountInRefill;
        bool kept;
    };
    const Case cases[] = {{"same count", -1, true}, {"the count changed", 3, false}};
    for (const auto& c : cases) {
        auto tree = smallTree();
        tree[node("a")].childCount = -1; // the cache keeps a's children to itself
        TreeMirror mirror;
        mirror.fill(kBus, tree, kStart);
        // Stands for a live read: the count is still unknown, but the list is given.
        MirroredNode a = item("root", 0, -1);
        a.children = std::vector<NodeHandle>{node("b"), node("c")};
        mirror.update(node("a"), a);
        // With 3 announced and only b and c naming a as parent, fill() cannot build a list, and 3
        // differs from the stored -1, so the old one goes. A count of 2 would prove nothing, as
        // fill() would then build the list itself.
        tree[node("a")].childCount = c.childCountInRefill;
        mirror.fill(kBus, tree, kStart + 1s);
        EXPECT_EQ(bool(mirror.find(node("a"))->children), c.kept) << c.name;
    }
}

// A page's cache never says how many children a node has; the child lists a complete listing of
// the subtree found stand until the page says they changed.
TEST(TreeMirror, ChildListsFromACompleteListingLastUntilTheChildrenChange) {
    struct Case {
        const char* name;
        std::optional<TreeChange> change;
        bool kept;
    };
    const Case cases[] = {
        {"a refill of the same cache", std::nullopt, true},
        {"a name changed below", TreeChange{Kind::factsChanged, node("b"), {}}, true},
        {"the children changed", TreeChange{Kind::childrenChanged, node("a"), {}}, false},
        {"a child removed", TreeChange{Kind::removed, node("c"), {}}, false},
    };
    for (const auto& c : cases) {
        auto tree = smallTree();
        // With no count known anywhere, fill() builds no child list, so the ones seen later can
        // only come from setChildren().
        for (auto& [handle, m] : tree)
            m.childCount = -1;
        TreeMirror mirror;
        mirror.fill(kBus, tree, kStart);
        EXPECT_FALSE(mirror.find(node("a"))->children) << c.name;
        mirror.setChildren(node("a"), {node("b"), node("c")});
        mirror.setChildren(node("missing"), {node("b")}); // not mirrored: nothing to keep
        if (c.change) {
            mirror.record(*c.change);
            mirror.applyRecorded(kStart);
        }
        // The refill brings back a removed c, yet the list dropped from a stays absent, because
        // parents and indices alone do not give one without a count.
        mirror.fill(kBus, tree, kStart + 1s);
        ASSERT_TRUE(mirror.find(node("a"))) << c.name;
        EXPECT_EQ(mirror.find(node("a"))->children.has_value(), c.kept) << c.name;
        if (c.kept)
            EXPECT_EQ(*mirror.find(node("a"))->children, (std::vector<NodeHandle>{node("b"), node("c")}))
                << c.name;
        EXPECT_FALSE(mirror.find(node("missing"))) << c.name;
    }
}

TEST(TreeMirror, RemovingANodeDropsItsSubtree) {
    TreeMirror mirror;
    mirror.fill(kBus, smallTree(), kStart);
    mirror.apply({Kind::removed, node("a"), {}}, kStart);
    EXPECT_EQ(mirror.find(node("a")), nullptr);
    EXPECT_EQ(mirror.find(node("b")), nullptr);
    EXPECT_EQ(mirror.find(node("c")), nullptr);
    // Of five nodes, a, b and c are gone; root and d remain. The removal finds b and c through the
    // child list that fill() gave a.
    EXPECT_EQ(mirror.size(kBus), 2u);
}

TEST(TreeMirror, AnAddedNodeCarriesWhatTheCacheSaid) {
    TreeMirror mirror;
    mirror.fill(kBus, smallTree(), kStart);
    mirror.apply({Kind::added, node("e"), item("a", 2, 0, "New")}, kStart);
    const MirroredNode* e = mirror.find(node("e"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->facts.name, "New");
    // The count of 0 already says there are no children, so the list is present and empty instead
    // of waiting for a read.
    ASSERT_TRUE(e->children);
    EXPECT_TRUE(e->children->empty());
}

TEST(TreeMirror, ALiveReadMakesANodeFreshAgain) {
    TreeMirror mirror;
    mirror.fill(kBus, smallTree(), kStart);
    mirror.apply({Kind::factsChanged, node("b"), {}}, kStart);
    mirror.apply({Kind::childrenChanged, node("a"), {}}, kStart);
    MirroredNode b = item("a", 0, 0, "Bee 2");
    mirror.update(node("b"), b);
    // The new count of 1 comes with its own list. After it c is no longer reached by the walk,
    // though its entry is still in the mirror.
    MirroredNode a = item("root", 0, 1);
    a.children = std::vector<NodeHandle>{node("b")};
    mirror.update(node("a"), a);
    auto walk = mirror.walk(node("root"), 100);
    EXPECT_TRUE(walk.toRead.empty());
    EXPECT_TRUE(walk.childrenToRead.empty());
    EXPECT_EQ(names(walk.members), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(mirror.find(node("b"))->facts.name, "Bee 2");
}

// An application heard from once, mirrored then or not, is known to send events: a quiet spell after
// a later fill (a model thinking between two steps) keeps its mirror trusted up to the longer bound,
// until the application leaves.
TEST(TreeMirror, TrustLastsLongerForApplicationsThatSendEvents) {
    const TreeMirrorLimits limits{.quietTrust = 2s, .maxTrust = 30s};
    enum class Heard { never, sinceTheFill, beforeARefill, beforeItWasMirrored, beforeItLeftAndCameBack };
    struct Case {
        const char* name;
        Heard heard;
        std::chrono::seconds after; // the last fill
        bool trusted;
    };
    // An age of 3 s lies between the bounds of 2 s and 30 s, so only the heard mark decides it; 31
    // s is past both, where the mark no longer helps.
    const Case cases[] = {
        {"quiet, fresh", Heard::never, 1s, true},
        {"quiet, past its bound", Heard::never, 3s, false},
        {"speaking, past the quiet bound", Heard::sinceTheFill, 3s, true},
        {"speaking, past every bound", Heard::sinceTheFill, 31s, false},
        {"heard before a refill, quiet since, past the quiet bound", Heard::beforeARefill, 3s, true},
        {"heard before a refill, past every bound", Heard::beforeARefill, 31s, false},
        {"heard before it was mirrored, quiet since", Heard::beforeItWasMirrored, 3s, true},
        {"heard, then left; quiet since it came back", Heard::beforeItLeftAndCameBack, 3s, false},
    };
    for (const auto& c : cases) {
        TreeMirror mirror(limits);
        // The time of the last fill, from which the row's age counts. Rows that need a refill get
        // it at 10 s, so an age of 3 s is asked about at 13 s.
        const auto filled = c.heard == Heard::sinceTheFill || c.heard == Heard::never ? kStart : kStart + 10s;
        // Nothing is mirrored yet, so the event's only lasting effect is the heard mark.
        if (c.heard == Heard::beforeItWasMirrored || c.heard == Heard::beforeItLeftAndCameBack)
            mirror.apply({Kind::childrenChanged, node("root"), {}}, kStart);
        // The departure clears the heard mark, so the fills below start over with the short bound.
        if (c.heard == Heard::beforeItLeftAndCameBack)
            mirror.apply({Kind::applicationGone, NodeHandle(kBus, "/"), {}}, kStart);
        mirror.fill(kBus, smallTree(), kStart);
        if (c.heard == Heard::sinceTheFill || c.heard == Heard::beforeARefill)
            mirror.apply({Kind::factsChanged, node("b"), {}}, kStart);
        if (filled != kStart)
            mirror.fill(kBus, smallTree(), filled);
        EXPECT_EQ(mirror.trusted(kBus, filled + c.after), c.trusted) << c.name;
    }
    TreeMirror mirror(limits);
    EXPECT_FALSE(mirror.trusted(kBus, kStart)) << "nothing mirrored";
}

TEST(TreeMirror, AnApplicationThatGoesAwayTakesItsMirrorWithIt) {
    TreeMirror mirror;
    mirror.fill(kBus, smallTree(), kStart);
    mirror.fill(":1.9", {{node("x", ":1.9"), item("", -1, 0)}}, kStart);
    // Only the bus of the handle is used for a departure; the path may be empty.
    mirror.record({Kind::applicationGone, NodeHandle(kBus, ""), {}});
    mirror.applyRecorded(kStart);
    EXPECT_EQ(mirror.size(kBus), 0u);
    EXPECT_FALSE(mirror.trusted(kBus, kStart));
    EXPECT_EQ(mirror.size(), 1u);
}

// Every bus that leaves is told once, mirrored or not; when too many left unasked, none is, and the
// backend looks up every application again.
TEST(TreeMirror, BusesThatLeftAreToldOnceOrAllForgotten) {
    TreeMirror mirror;
    mirror.fill(kBus, smallTree(), kStart);
    // Only the first of the two is mirrored; the other has to be told all the same.
    for (const char* bus : {":1.7", ":1.12"})
        mirror.record({Kind::applicationGone, NodeHandle(bus, "/"), {}});
    mirror.applyRecorded(kStart);
    EXPECT_EQ(mirror.takeDeparted(), (std::vector<std::string>{":1.7", ":1.12"}));
    EXPECT_EQ(mirror.takeDeparted(), std::vector<std::string>{});

    // The loop runs one past the limit: the last of 4097 departures finds the list full, clears it
    // and sets the loss flag.
    for (std::size_t i = 0; i <= TreeMirror::kMaxDeparted; ++i)
        mirror.apply({Kind::applicationGone, NodeHandle(":2." + std::to_string(i), "/"), {}}, kStart);
    EXPECT_EQ(mirror.takeDeparted(), std::nullopt);
    // The last departure was stored after the clearing. The call above has to drop it too, or it
    // would show up here.
    EXPECT_EQ(mirror.takeDeparted(), std::vector<std::string>{});
}

TEST(TreeMirror, TheNodeLimitDropsTheOldestOtherApplicationFirst) {
    TreeMirror mirror(TreeMirrorLimits{.maxNodes = 6});
    mirror.fill(":1.1", {{node("x", ":1.1"), item("", -1, 0)}, {node("y", ":1.1"), item("", -1, 0)}}, kStart);
    mirror.fill(":1.2", {{node("x", ":1.2"), item("", -1, 0)}}, kStart + 1s);
    // This fill brings the total to 2 + 1 + 5 = 8. Dropping the oldest, :1.1, leaves 6, which is
    // within the limit, so :1.2 stays.
    mirror.fill(kBus, smallTree(), kStart + 2s);
    EXPECT_EQ(mirror.size(":1.1"), 0u);
    EXPECT_EQ(mirror.size(":1.2"), 1u);
    EXPECT_EQ(mirror.size(kBus), 5u);
}

TEST(TreeMirror, ActionNamesLastWhileTheNodeStaysTheSameKind) {
    // b's action names were read live as a checked push button; then the mirror learns of b again.
    const std::vector<std::string> press{"press"};
    auto button = [](AtspiRole role, uint64_t states) {
        MirroredNode b = item("a", 0, 0, "Bee");
        b.facts.role = role;
        b.facts.states = states;
        b.facts.interfaces = kAtspiAction;
        return b;
    };
    // A state is one bit of a 64-bit set, so the shifted 1 has to be 64 bits wide too.
    const uint64_t checked = 1ull << ATSPI_STATE_CHECKED;
    struct Case {
        const char* name;
        std::function<void(TreeMirror&)> then;
        bool kept;
    };
    // The returned function holds its own copy of b, since it runs long after this call and its
    // parameter are gone.
    auto refill = [&](MirroredNode b) {
        return [b](TreeMirror& m) {
            auto tree = smallTree();
            tree[node("b")] = b;
            m.fill(kBus, tree, kStart + 1s);
        };
    };
    const Case cases[] = {
        {"a refill that says the same", refill(button(ATSPI_ROLE_PUSH_BUTTON, checked)), true},
        {"a refill with the state changed", refill(button(ATSPI_ROLE_PUSH_BUTTON, 0)), false},
        {"a refill with the role changed", refill(button(ATSPI_ROLE_TOGGLE_BUTTON, checked)), false},
        {"a live read that says the same",
         [&](TreeMirror& m) { m.update(node("b"), button(ATSPI_ROLE_PUSH_BUTTON, checked)); }, true},
        {"a live read with the state changed",
         [&](TreeMirror& m) { m.update(node("b"), button(ATSPI_ROLE_PUSH_BUTTON, 0)); }, false},
        {"an event, then a refill that says the same",
         [&](TreeMirror& m) {
             // Once b is stale, its stored facts no longer vouch for the names, so even a refill
             // with equal facts drops them.
             m.apply({Kind::factsChanged, node("b"), {}}, kStart);
             refill(button(ATSPI_ROLE_PUSH_BUTTON, checked))(m);
         },
         false},
        {"the node added again the same",
         [&](TreeMirror& m) {
             // The entry is replaced, but the old one was not stale and its facts match, so the
             // names move over.
             m.apply({Kind::added, node("b"), button(ATSPI_ROLE_PUSH_BUTTON, checked)}, kStart);
         },
         true},
    };
    for (const auto& c : cases) {
        TreeMirror mirror;
        auto tree = smallTree();
        tree[node("b")] = button(ATSPI_ROLE_PUSH_BUTTON, checked);
        mirror.fill(kBus, tree, kStart);
        // The facts passed here equal those just filled in; otherwise the names would be refused
        // and the rows that expect them kept would fail.
        mirror.keepActions(node("b"), button(ATSPI_ROLE_PUSH_BUTTON, checked).facts, press);
        c.then(mirror);
        const MirroredNode* b = mirror.find(node("b"));
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(b->actions.has_value(), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(*b->actions, press) << c.name;
        }
    }
}

TEST(TreeMirror, ActionNamesReadWithOtherFactsThanTheMirrorsAreNotKept) {
    TreeMirror mirror;
    mirror.fill(kBus, smallTree(), kStart);
    AtspiFacts other = mirror.find(node("b"))->facts;
    other.states |= 1ull << ATSPI_STATE_CHECKED;
    // The states differ by the checked bit, so the names belong to a state of b that the mirror
    // does not hold.
    mirror.keepActions(node("b"), other, {"uncheck"});
    EXPECT_FALSE(mirror.find(node("b"))->actions);
    mirror.apply({Kind::factsChanged, node("c"), {}}, kStart);
    // The facts are the mirror's own and match for certain, which leaves the stale mark as the
    // only ground for refusing.
    mirror.keepActions(node("c"), mirror.find(node("c"))->facts, {"press"});
    EXPECT_FALSE(mirror.find(node("c"))->actions) << "a node an event touched";
    // Action names alone must not create an entry for a node the mirror does not hold.
    mirror.keepActions(node("zz"), other, {"press"});
    EXPECT_EQ(mirror.find(node("zz")), nullptr);
}

TEST(TreeMirror, ChangesBeforeAnyFillAreIgnored) {
    TreeMirror mirror;
    // Only fill() starts the mirror of an application; one added node would give an incomplete
    // tree.
    mirror.apply({Kind::added, node("e"), item("a", 0, 0)}, kStart);
    EXPECT_EQ(mirror.size(), 0u);
}

} // namespace
} // namespace kv::platform
