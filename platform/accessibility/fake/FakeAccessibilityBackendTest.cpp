/*
 * Checks the in-memory accessibility backend against a small two-application tree: attribute reads
 * and error codes, read counting, subtree prefetch, hit testing, actions, focus notifications and
 * timeouts. Tests name nodes by their fixture id, turn the id into a handle with node(), and pass
 * that handle to the backend calls. Apart from the malformed input test, each test loads its own
 * backend, so counters, focus and edited attributes do not carry over. Expected rectangles, orders
 * and error codes follow from kTree, so a change there has to be matched in the cases.
 */
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include "platform/accessibility/ActionNamesAttribute.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>

namespace kv::platform {
namespace {

// The overlay covers button but ends at y 40, above label at y 50, so hit tests can tell
// application order from tree depth. The node loop names its own child as its parent while that
// child refers back to it, which makes a cycle both for walks up and for walks down.
constexpr const char* kTree = R"({
  "apps": [
    { "pid": 200, "root": { "id": "overlayApp", "attributes": {"AXRole": "AXApplication"},
        "children": [ { "id": "overlay", "frame": [0, 0, 100, 40], "attributes": {"AXRole": "AXWindow"} } ] } },
    { "pid": 100, "root": { "id": "app", "attributes": {"AXRole": "AXApplication", "AXTitle": "Fixture"},
        "children": [
          { "id": "window", "frame": [0, 0, 400, 300],
            "attributes": {"AXRole": "AXWindow", "AXTitle": "Fixture Window", "AXMain": true},
            "children": [
              { "id": "button", "frame": [10, 10, 80, 30], "actions": ["AXPress"],
                "attributes": {"AXRole": "AXButton", "AXTitle": "Press Me"} },
              { "id": "label", "frame": [10, 50, 80, 20],
                "attributes": {"AXRole": "AXStaticText", "AXValue": "Hello", "AXTitleUIElement": {"node": "button"}} },
              { "id": "password", "frame": [10, 80, 80, 20], "settable": ["AXValue", "AXFocused"],
                "attributes": {"AXRole": "AXTextField", "AXSubrole": "AXSecureTextField", "AXValue": "hunter2"} },
              { "id": "entry", "frame": [10, 110, 80, 20], "settable": ["AXValue"],
                "attributes": {"AXRole": "AXTextField", "AXValue": "", "AXPlaceholderValue": "Type here"},
                "errors": {"AXHelp": -25204} },
              { "id": "gone", "dead": true, "attributes": {"AXRole": "AXButton"} },
              { "id": "loop", "parent": "loopChild", "attributes": {"AXRole": "AXGroup"},
                "children": [ { "id": "loopChild", "attributes": {"AXRole": "AXGroup"}, "childRefs": ["loop"] } ] }
            ] } ] } }
  ],
  "focused": "entry"
})";

// A tree that does not parse records a test failure with the loader's message and yields null;
// nothing is thrown.
std::unique_ptr<FakeAccessibilityBackend> load(const char* json = kTree) {
    auto fake = FakeAccessibilityBackend::fromJson(json);
    EXPECT_TRUE(fake.has_value()) << (fake ? "" : fake.error());
    return fake ? std::move(*fake) : nullptr;
}

TEST(FakeAccessibilityBackendTest, ReadsAttributesAndErrorCodes) {
    auto fake = load();
    struct Case {
        const char* node;
        const char* attribute;
        AxResult<AxValue> expected;
    };
    // Built after the load because several expected values are handles taken from this backend. An
    // attribute the node does not have gives attributeUnsupported, while AXParent on an
    // application root gives noValue: the root knows the attribute but has nothing above it.
    // Position and size are derived from the frame, so [10, 10, 80, 30] reads as point (10, 10)
    // and size (80, 30). A node without actions yields an empty list, not an error.
    const Case cases[] = {
        {"button", "AXTitle", AxValue("Press Me")},
        {"button", "AXFrame", AxValue(Rect(10, 10, 80, 30))},
        {"button", "AXPosition", AxValue(Point{10, 10})},
        {"button", "AXSize", AxValue(Size{80, 30})},
        {"button", "AXParent", AxValue(fake->node("window"))},
        {"label", "AXTitleUIElement", AxValue(fake->node("button"))},
        {"button", "AXValue", std::unexpected(AxError::attributeUnsupported)},
        {"app", "AXParent", std::unexpected(AxError::noValue)},
        {"entry", "AXHelp", std::unexpected(AxError::cannotComplete)},
        {"gone", "AXRole", std::unexpected(AxError::invalidElement)},
        {"password", "AXValue", std::unexpected(AxError::noValue)}, // a secret never leaves
        {"loop", "AXParent", AxValue(fake->node("loopChild"))},
        // Action names read as an attribute too, for bulk reads.
        {"button", kActionNamesAttribute, actionNamesValue({"AXPress"})},
        {"label", kActionNamesAttribute, actionNamesValue({})},
        {"gone", kActionNamesAttribute, std::unexpected(AxError::invalidElement)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.node) + " " + c.attribute);
        EXPECT_EQ(fake->attribute(fake->node(c.node), c.attribute), c.expected);
    }
    // loopChild has no nested children, so its whole AXChildren list comes from childRefs.
    auto children = fake->attribute(fake->node("loopChild"), "AXChildren");
    ASSERT_TRUE(children);
    EXPECT_EQ(children->nodes(), std::vector<NodeHandle>{fake->node("loop")});
}

TEST(FakeAccessibilityBackendTest, RejectsMalformedTrees) {
    // In order: broken syntax, a wrong type for apps, an id used twice across applications, a
    // child reference and an attribute reference to unknown ids, and a frame with two numbers
    // instead of four. Ids must be unique over the whole desktop, not just within one application.
    const std::array<const char*, 6> bad = {
        "not json",
        R"({"apps": 3})",
        R"({"apps": [{"pid": 1, "root": {"id": "a"}}, {"pid": 2, "root": {"id": "a"}}]})",
        R"({"apps": [{"pid": 1, "root": {"id": "a", "childRefs": ["nope"]}}]})",
        R"({"apps": [{"pid": 1, "root": {"id": "a", "attributes": {"AXTitleUIElement": {"node": "zz"}}}}]})",
        R"({"apps": [{"pid": 1, "root": {"id": "a", "frame": [1, 2]}}]})",
    };
    for (const char* json : bad)
        EXPECT_FALSE(FakeAccessibilityBackend::fromJson(json).has_value()) << json;
}

TEST(FakeAccessibilityBackendTest, CountsLiveReadsPerNode) {
    auto fake = load();
    auto button = fake->node("button");
    auto label = fake->node("label");
    EXPECT_EQ(fake->liveReads(button), 0u);
    (void)fake->attribute(button, "AXRole");
    const std::array<std::string, 3> names = {"AXRole", "AXTitle", "AXFrame"};
    (void)fake->attributes(button, names); // one batched read
    (void)fake->actionNames(button);
    // One attribute call, one batch of three names and one actionNames call make 3, not 5: the
    // count goes by backend call, not by attribute name.
    EXPECT_EQ(fake->liveReads(button), 3u);
    EXPECT_EQ(fake->liveReads(label), 0u);
    fake->set("button", "AXTitle", AxValue("Changed")); // test controls are not reads
    EXPECT_EQ(fake->totalLiveReads(), 3u);
    fake->resetCounters();
    EXPECT_EQ(fake->totalLiveReads(), 0u);
}

TEST(FakeAccessibilityBackendTest, PrefetchVisitsEachNodeOnceDespiteCycles) {
    auto fake = load();
    auto snapshot = fake->prefetchSubtree(fake->node("window"), PrefetchSpec{});
    ASSERT_TRUE(snapshot);
    std::vector<std::string> ids;
    for (const auto& s : *snapshot)
        ids.push_back(fake->idOf(s.node));
    // The walk reaches loop again through loopChild but does not list it twice, so it ends after
    // eight nodes. The dead node still gets an entry. Only loop has children below the window and
    // it comes last, so this order would be the same depth-first or breadth-first.
    EXPECT_EQ(ids, (std::vector<std::string>{"window", "button", "label", "password", "entry", "gone", "loop",
                                             "loopChild"}));
    EXPECT_EQ((*snapshot)[1].parentIndex, 0);
    EXPECT_EQ(*(*snapshot)[1].find("AXTitle"), AxValue("Press Me"));
    // Index 5 is gone. Its failure is stored per attribute, so one dead node does not fail the
    // whole prefetch.
    EXPECT_EQ(*(*snapshot)[5].find("AXRole"), AxResult<AxValue>(std::unexpected(AxError::invalidElement)));
    // Several attributes were fetched for button, yet its part of the bulk read counts once.
    EXPECT_EQ(fake->liveReads(fake->node("button")), 1u);

    // Depth 0 keeps the root alone. The tree is only two levels deep below the window, so with a
    // depth of 5 it is the node limit that cuts the result from 8 to 3.
    PrefetchSpec shallow;
    shallow.maxDepth = 0;
    EXPECT_EQ(fake->prefetchSubtree(fake->node("window"), shallow)->size(), 1u);
    shallow.maxDepth = 5;
    shallow.maxNodes = 3;
    EXPECT_EQ(fake->prefetchSubtree(fake->node("window"), shallow)->size(), 3u);
}

TEST(FakeAccessibilityBackendTest, HitTestsInZOrder) {
    auto fake = load();
    auto app = fake->application(100);
    ASSERT_TRUE(app);
    struct Case {
        const char* name;
        NodeHandle scope;
        Point point;
        const char* expected; // "" for no value
    };
    // The fixture has no hitTest list, so frames decide. Point (20, 20) lies in both overlay and
    // button: system-wide the first application wins, while a scope of application 100 leaves the
    // overlay out. Point (20, 60) is below the overlay and inside label, which beats the window
    // around it by being deeper. The application roots have no frame, so the search must go on
    // into their children.
    const Case cases[] = {
        {"the front app's overlay covers the button", NodeHandle::systemWide(), {20, 20}, "overlay"},
        {"scoped to the app, the button is found", *app, {20, 20}, "button"},
        {"deepest node below the overlay", NodeHandle::systemWide(), {20, 60}, "label"},
        {"window background", NodeHandle::systemWide(), {300, 200}, "window"},
        {"outside everything", NodeHandle::systemWide(), {900, 900}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hit = fake->elementAtPosition(c.scope, float(c.point.x), float(c.point.y));
        // An empty string starts with the terminator, so this is false for the case that expects
        // no value.
        if (*c.expected)
            EXPECT_EQ(hit, AxResult<NodeHandle>(fake->node(c.expected)));
        else
            EXPECT_EQ(hit, AxResult<NodeHandle>(std::unexpected(AxError::noValue)));
    }
    EXPECT_EQ(fake->elementAtPosition(NodeHandle::systemWide(), NAN, 1).error(), AxError::illegalArgument);
}

TEST(FakeAccessibilityBackendTest, ActionsWritesFocusAndNotifications) {
    auto fake = load();
    // The handler has run by the time performAction returns, which is why the label can be read
    // straight after.
    fake->onAction("button", "AXPress",
                   [](FakeAccessibilityBackend& f) { f.set("label", "AXValue", "Pressed"); });
    EXPECT_TRUE(fake->performAction(fake->node("button"), "AXPress"));
    EXPECT_EQ(*fake->attribute(fake->node("label"), "AXValue"), AxValue("Pressed"));
    EXPECT_EQ(fake->performAction(fake->node("label"), "AXPress").error(), AxError::actionUnsupported);
    // gone lists no actions either, but being dead is reported ahead of the unsupported action.
    EXPECT_EQ(fake->performAction(fake->node("gone"), "AXPress").error(), AxError::invalidElement);

    EXPECT_TRUE(fake->setAttribute(fake->node("entry"), "AXValue", AxValue("typed")));
    EXPECT_EQ(*fake->attribute(fake->node("entry"), "AXValue"), AxValue("typed"));
    // label does have an AXValue; the write is refused because the fixture does not list it as
    // settable.
    EXPECT_EQ(fake->setAttribute(fake->node("label"), "AXValue", AxValue("x")).error(),
              AxError::attributeUnsupported);

    std::atomic<int> fired = 0;
    // The callback holds a reference to fired, so fired has to outlive the registration.
    // Registering on the application is enough to hear of a focus change on button, a node inside
    // it.
    auto id = fake->addNotification(*fake->application(100), "AXFocusedUIElementChanged",
                                    [&](const NodeHandle&, std::string_view) { ++fired; });
    ASSERT_TRUE(id);
    EXPECT_EQ(*fake->focusedElement(NodeHandle::systemWide()), fake->node("entry"));
    fake->focus("button");
    EXPECT_EQ(*fake->focusedElement(NodeHandle::systemWide()), fake->node("button"));
    // Checked without waiting: focus() delivers the notification before it returns.
    EXPECT_EQ(fired, 1);
    fake->removeNotification(*id);
    fake->focus("entry");
    EXPECT_EQ(fired, 1);
    // The focused entry belongs to application 100, so asking within application 200 finds
    // nothing.
    EXPECT_EQ(fake->focusedElement(*fake->application(200)).error(), AxError::noValue);
}

TEST(FakeAccessibilityBackendTest, MessagingTimeoutAndIdentity) {
    auto fake = load();
    EXPECT_TRUE(fake->setMessagingTimeout(fake->node("button"), 2.5f));
    // Set through button and read through label: both belong to process 100, which shares one
    // timeout. The system-wide handle has a value of its own.
    EXPECT_FLOAT_EQ(fake->messagingTimeout(fake->node("label")), 2.5f); // per application
    EXPECT_EQ(fake->setMessagingTimeout(fake->node("gone"), 1).error(), AxError::invalidElement);
    EXPECT_TRUE(fake->setMessagingTimeout(NodeHandle::systemWide(), 4));
    EXPECT_FLOAT_EQ(fake->messagingTimeout(NodeHandle::systemWide()), 4.f);

    NodeHandle a = fake->node("button");
    // Copied by value because the attribute result is a temporary that ends with this statement.
    NodeHandle b = *fake->attribute(fake->node("label"), "AXTitleUIElement")->as<NodeHandle>();
    EXPECT_EQ(a, b);
    // Handles are keys of the read counter map, so equal handles must hash alike even when
    // obtained by different routes.
    EXPECT_EQ(a.hash(), b.hash());
    // Text run 0 is a real run, distinct from having no run at all.
    EXPECT_NE(a, a.withTextRun(0));
    EXPECT_EQ(a.withTextRun(0).withoutTextRun(), a);
}

} // namespace
} // namespace kv::platform
