// The pure decisions of the AT-SPI backend's reads: which child lists a bulk read can give without a
// call per node, which nodes a placeholder read goes to, and which single reads the tree mirror
// answers.

#include "platform/accessibility/linux/AtspiBackendImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

// Table-driven checks that each feed hand-made inputs to one decision and compare the answer, with
// the case's name in the failure message. The first two tests belong together: a node's listing
// kind, complete or partial, is one of the inputs that settle whether its children can be ordered
// into a list. The last test fills a mirror by hand, lets an event or a refill happen, then asks
// for attributes and evaluates them from the node data the mirror filled in.
NodeHandle accessibleNode(const std::string& name) {
    return NodeHandle(":1.4", "/org/a11y/atspi/accessible/" + name);
}

TEST(AtspiBackendReads, ChildListsComeFromTheListingWhenTheyAreWhole) {
    using Listing = AtspiBackend::Impl::Listing;
    struct Case {
        const char* name;
        // Each index also names its child's node, so position i of the result must hold the node
        // called i. Found as {1, 0}, the children must come back as 0, 1.
        std::vector<int> indices; // of the children found, in the order found
        int childCount;           // as the cache says; -1: not said
        Listing listing;
        // No value means that no list may be given and the children need a live read; 0 is a real
        // answer, a node known to be childless.
        std::optional<std::size_t> children; // how many, when a list is given
    };
    // A stated count decides alone: two found of two is whole even in a partial listing, one of
    // two is not even in a complete one. Without a count, the listing must be complete and the
    // indices must run from 0 without a gap, so {0, 2} gives nothing.
    const Case cases[] = {
        {"the count said and matched", {1, 0}, 2, Listing::partial, 2},
        {"the count said and not matched", {0}, 2, Listing::complete, std::nullopt},
        {"no count, a complete listing", {2, 0, 1}, -1, Listing::complete, 3},
        {"no count, no children in a complete listing", {}, -1, Listing::complete, 0},
        {"no count, a partial listing", {0, 1}, -1, Listing::partial, std::nullopt},
        {"no count, a gap in the indices", {0, 2}, -1, Listing::complete, std::nullopt},
        {"no count, an index not known", {-1}, -1, Listing::complete, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int, NodeHandle>> kids;
        for (int i : c.indices)
            kids.emplace_back(i, accessibleNode(std::to_string(i)));
        auto list = AtspiBackend::Impl::orderedChildren(kids, c.childCount, c.listing);
        // ASSERT rather than EXPECT, since the lines below dereference both optionals.
        ASSERT_EQ(list.has_value(), c.children.has_value()) << c.name;
        if (!list)
            continue;
        ASSERT_EQ(list->size(), *c.children) << c.name;
        for (std::size_t i = 0; i < list->size(); ++i)
            EXPECT_EQ((*list)[i], accessibleNode(std::to_string(i))) << c.name;
    }
}

TEST(AtspiBackendReads, ATableThatManagesItsCellsIsNeverListedWhole) {
    AtspiFacts table;
    table.role = ATSPI_ROLE_TABLE;
    // States are a 64-bit set with one bit per state number, so the 1 is widened before the shift.
    table.states = uint64_t(1) << ATSPI_STATE_MANAGES_DESCENDANTS;
    EXPECT_EQ(AtspiBackend::Impl::listedChildren(table), AtspiBackend::Impl::Listing::partial);
    // The role stays a table, which shows that the state bit alone makes the listing partial.
    table.states = 0;
    EXPECT_EQ(AtspiBackend::Impl::listedChildren(table), AtspiBackend::Impl::Listing::complete);
}

TEST(AtspiBackendReads, PlaceholdersAreReadWhereOneCanBe) {
    struct Case {
        const char* name;
        AtspiRole role;
        uint32_t interfaces;
        // When false, nodeNeeds gets a null pointer in place of the facts and must keep the
        // attribute read, since nothing rules a placeholder out yet.
        bool factsKnown;
        bool readsObjectAttributes;
    };
    const Case cases[] = {
        {"a push button", ATSPI_ROLE_PUSH_BUTTON, kAtspiAction, true, false},
        {"a link", ATSPI_ROLE_LINK, kAtspiText | kAtspiHyperlink, true, false},
        {"an entry", ATSPI_ROLE_ENTRY, kAtspiText, true, true},
        {"a password field", ATSPI_ROLE_PASSWORD_TEXT, 0, true, true},
        {"a combo box", ATSPI_ROLE_COMBO_BOX, 0, true, true},
        {"a section one can edit", ATSPI_ROLE_SECTION, kAtspiEditableText, true, true},
        {"a button whose facts are not read yet", ATSPI_ROLE_PUSH_BUTTON, 0, false, true},
    };
    for (const auto& c : cases) {
        AtspiFacts facts;
        facts.role = c.role;
        facts.interfaces = c.interfaces;
        // kPlaceholder is only a wish: nodeNeeds turns it into kObjAttrs where the node may have
        // one and drops it elsewhere. The bit itself must be gone either way, while kCore passes
        // through.
        const uint32_t needs = nodeNeeds(kCore | kPlaceholder, c.factsKnown ? &facts : nullptr);
        EXPECT_EQ((needs & kObjAttrs) != 0, c.readsObjectAttributes) << c.name;
        EXPECT_EQ(needs & kPlaceholder, 0u) << c.name;
        EXPECT_NE(needs & kCore, 0u) << c.name;
    }
    // What asks for the object attributes itself keeps them whatever the node.
    AtspiFacts button;
    button.role = ATSPI_ROLE_PUSH_BUTTON;
    EXPECT_NE(nodeNeeds(kCore | kObjAttrs | kPlaceholder, &button) & kObjAttrs, 0u);
}

// A page's tree as the mirror holds it after a bulk read: a document, a button and a combo box in it.
struct MirroredPage {
    NodeHandle document = accessibleNode("document");
    NodeHandle button = accessibleNode("button");
    NodeHandle combo = accessibleNode("combo");
    NodeHandle entry = accessibleNode("entry");

    // The time passed as at is when the bulk read is said to have happened; the mirror's trust in
    // the application is judged from it, so an older time makes the same page untrusted.
    void fill(AtspiBackend::Impl& impl, TreeMirror::Clock::time_point at) const {
        TreeMirror::Nodes nodes;
        nodes[document] = {.childCount = 3, .facts = {.role = ATSPI_ROLE_DOCUMENT_WEB}};
        nodes[button] = {
            .parent = document, .index = 0, .childCount = 0, .facts = {.role = ATSPI_ROLE_PUSH_BUTTON}};
        nodes[combo] = {
            .parent = document, .index = 1, .childCount = 0, .facts = {.role = ATSPI_ROLE_COMBO_BOX}};
        // The multi-line state is what makes this entry an AXTextArea in the cases below.
        nodes[entry] = {.parent = document,
                        .index = 2,
                        .childCount = 0,
                        .facts = {.role = ATSPI_ROLE_ENTRY, .states = uint64_t(1) << ATSPI_STATE_MULTI_LINE}};
        impl.mirror.fill(document.bus(), std::move(nodes), at);
    }
};

TEST(AtspiBackendReads, TheMirrorAnswersParentAndLifelongRoleOfAFreshNodeOnly) {
    using Clock = TreeMirror::Clock;
    const MirroredPage page;
    struct Case {
        const char* name;
        NodeHandle node;
        // One name the mirror can't vouch for refuses the whole request: AXParent with AXTitle is
        // read live.
        std::vector<std::string> asked;
        std::function<void(AtspiBackend::Impl&)> since; // what happened after the bulk read
        bool answered;                                  // else read live
        // Null leaves the role unchecked; the parent is compared in every answered case.
        const char* role = nullptr;                     // when asked and answered
    };
    const auto none = [](AtspiBackend::Impl&) {};
    const auto heard = [](TreeChange::Kind kind, NodeHandle node) {
        // record only queues the change; treeFactsFromMirror applies what is queued before it
        // looks the node up. The captures are copies because the returned function outlives this
        // call's arguments.
        return [=](AtspiBackend::Impl& impl) { impl.mirror.record({kind, node, std::nullopt}); };
    };
    const Case cases[] = {
        {"a button's role and parent", page.button, {"AXParent", "AXRole"}, none, true, "AXButton"},
        {"a text area's role", page.entry, {"AXRole", "AXRoleDescription"}, none, true, "AXTextArea"},
        {"a combo box's parent", page.combo, {"AXParent"}, none, true},
        {"a combo box's role: its editable state or entry can change", page.combo, {"AXRole"}, none, false},
        {"a name: it changes without an event", page.button, {"AXParent", "AXTitle"}, none, false},
        {"a node an event marked",
         page.button,
         {"AXRole"},
         heard(TreeChange::Kind::factsChanged, page.button),
         false},
        {"a node an event removed",
         page.button,
         {"AXParent"},
         heard(TreeChange::Kind::removed, page.button),
         false},
        {"a node the mirror never held", accessibleNode("unknown"), {"AXRole"}, none, false},
        {"a text run", page.button.withTextRun(0), {"AXRole"}, none, false},
        {"an application trusted no longer",
         page.button,
         {"AXRole"},
         [&](AtspiBackend::Impl& impl) { page.fill(impl, Clock::now() - std::chrono::minutes(1)); },
         false},
        {"an application that left the bus",
         page.button,
         {"AXRole"},
         heard(TreeChange::Kind::applicationGone, NodeHandle(page.button.bus(), "/")),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Impl for each case, so that one case's events cannot mark another's nodes.
        AtspiBackend::Impl impl;
        // Set by hand here; watchTrees sets it once its listening requests have all succeeded.
        impl.watchingTrees = true;
        page.fill(impl, Clock::now());
        c.since(impl);
        NodeData d;
        d.handle = c.node;
        ASSERT_EQ(impl.treeFactsFromMirror(d, c.asked), c.answered);
        if (!c.answered)
            continue;
        // The parent is there even if only the role was asked for, because an answer copies all
        // the mirrored facts into d.
        EXPECT_EQ(impl.evaluate(d, "AXParent"), AxResult<AxValue>(AxValue(page.document)));
        if (c.role)
            EXPECT_EQ(impl.evaluate(d, "AXRole"), AxResult<AxValue>(AxValue(std::string(c.role))));
    }
    // Without the application's changes coming in, the mirror answers nothing.
    AtspiBackend::Impl unwatched;
    // Filled just now and asked as in an answered case, so only the unset watchingTrees can cause
    // the refusal.
    page.fill(unwatched, Clock::now());
    NodeData d;
    d.handle = page.button;
    EXPECT_FALSE(unwatched.treeFactsFromMirror(d, std::vector<std::string>{"AXParent"}));
}

} // namespace
} // namespace kv::platform
