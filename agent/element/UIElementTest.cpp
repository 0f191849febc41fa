/*
 * Exercises UIElement and the hit-testing helpers on a small JSON accessibility tree served by an
 * in-memory fake backend. Each test parses its own tree and reaches nodes by id, so a change or
 * kill in one test can't affect the next. The snapshot tests first freeze or hand-build a backup
 * and then read through the same handle, checking which source answers. The others compare live
 * reads, text forms, engagement scores and ancestry with values fixed in the tree.
 */
#include "agent/element/UIElement.h"

#include "agent/element/ElementHitTesting.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using platform::FakeAccessibilityBackend;

// Frames are x, y, width, height. The nodes cover separate failure paths: "field" has a number as
// placeholder, "norole" fails its AXRole read instead of lacking the attribute, and "dead" has a
// role but is no longer alive.
constexpr const char* kElementTree = R"({
  "apps": [{"pid": 7, "root": {"id": "app", "attributes": {"AXRole": "AXApplication"}, "children": [
    {"id": "win", "frame": [0, 0, 400, 300], "attributes": {"AXRole": "AXWindow", "AXTitle": "Main"}, "children": [
      {"id": "group", "frame": [0, 0, 400, 300], "actions": ["AXPress"],
       "attributes": {"AXRole": "AXGroup", "AXRoleDescription": "group"}, "children": [
        {"id": "button", "frame": [10, 10, 80, 20], "actions": ["AXPress"],
         "attributes": {"AXRole": "AXButton", "AXTitle": "Live title", "AXDescription": "Go"}, "children": [
          {"id": "label", "frame": [20, 12, 40, 16], "attributes": {"AXRole": "AXStaticText", "AXValue": "Go"}}]},
        {"id": "field", "frame": [10, 40, 80, 20],
         "attributes": {"AXRole": "AXTextField", "AXPlaceholderValue": 42}},
        {"id": "text", "frame": [10, 70, 80, 20], "attributes": {"AXRole": "AXStaticText"}},
        {"id": "norole", "frame": [10, 100, 80, 20], "errors": {"AXRole": -25204}},
        {"id": "dead", "dead": true, "attributes": {"AXRole": "AXButton"}}
      ]}]}]}}]
})";

struct ElementFixture {
    std::shared_ptr<FakeAccessibilityBackend> fake;
    ElementFixture() {
        auto made = FakeAccessibilityBackend::fromJson(kElementTree);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
    }
    // Constructs a new handle on each call, so a test that writes a snapshot or override keeps one
    // variable and reads through that.
    UIElement at(const char* id) const { return UIElement(fake, fake->node(id)); }
};

TEST(UIElementTest, SnapshotPrecedenceAndAbsentVersusEmpty) {
    ElementFixture f;
    UIElement button = f.at("button");

    // Without a snapshot: live values; absent stays absent.
    EXPECT_EQ(button.title(), "Live title");
    EXPECT_EQ(button.value(), std::nullopt);
    // The tree holds the number 42 here; it is not converted to "42".
    EXPECT_EQ(f.at("field").placeholderValue(), std::nullopt) << "a non-text placeholder is absent";

    UIElementBackup snapshot;
    // Only frame and role are filled in; the fields left absent are what the next checks depend
    // on.
    snapshot.frame = Rect(1, 2, 3, 4);
    snapshot.role = "AXButton";
    button.setBackup(snapshot);
    // Snapshot fields win even when absent; value, placeholder and overall description become "".
    EXPECT_EQ(button.title(), std::nullopt);
    EXPECT_EQ(button.value(), "");
    EXPECT_EQ(button.placeholderValue(), "");
    EXPECT_EQ(button.overallDescription(), "");
    EXPECT_EQ(button.frame(), Rect(1, 2, 3, 4));
    // The live button has the label as a child, but a snapshot without a list reads as having no
    // children.
    EXPECT_TRUE(button.children().empty());

    // The frame override beats the snapshot.
    button.setNewFrame(Rect(9, 9, 9, 9));
    EXPECT_EQ(button.frame(), Rect(9, 9, 9, 9));
}

TEST(UIElementTest, SnapshottedElementMakesNoLiveReads) {
    ElementFixture f;
    UIElement button = f.at("button");
    button.createBackup(f.at("group"));
    // Taking the snapshot reads the live node, so the counters are cleared after it; otherwise
    // those reads would spoil the zero expected below.
    f.fake->resetCounters();

    (void)button.frame();
    (void)button.parent();
    (void)button.role();
    (void)button.roleDescription();
    (void)button.subrole();
    (void)button.help();
    (void)button.description();
    (void)button.title();
    (void)button.value();
    (void)button.placeholderValue();
    (void)button.children();
    (void)button.childrenInNavigationOrder();
    (void)button.overallDescription();
    EXPECT_EQ(f.fake->liveReads(button.node()), 0u);

    // And it keeps answering after its application removed it.
    f.fake->kill("button");
    EXPECT_EQ(button.title(), "Live title");
    // The one child is the label, kept from before the kill.
    EXPECT_EQ(button.children().size(), 1u);
}

TEST(UIElementTest, CreateBackupTwiceKeepsFirstAttributesAndReplacesParent) {
    ElementFixture f;
    UIElement button = f.at("button");
    button.createBackup(f.at("group"));
    // Changes only the backend. The second createBackup must not pick this title up, while its new
    // parent does replace the group.
    f.fake->set("button", "AXTitle", AxValue("Changed"));
    button.createBackup(f.at("win"));
    EXPECT_EQ(button.title(), "Live title");
    // Stops the test on an absent parent, since the next line dereferences it.
    ASSERT_TRUE(button.parent());
    EXPECT_EQ(*button.parent(), f.at("win"));
}

TEST(UIElementTest, DeadElementGivesEmptyChildrenAndTextForms) {
    ElementFixture f;
    UIElement dead = f.at("dead");
    EXPECT_TRUE(dead.children().empty());
    EXPECT_EQ(dead.frame(), std::nullopt);
    // rfind with position 0 can match only at the start, so this is a prefix check that leaves the
    // node text after it open.
    EXPECT_EQ(dead.textForm().rfind("<InvalidUIElement \"", 0), 0u) << dead.textForm();
    EXPECT_EQ(f.at("win").textForm(), "<AXWindow \"Main\" (pid=7)>");
    // A live node whose role can't be read is "Unknown", unlike the dead one, which is "Invalid".
    EXPECT_EQ(f.at("norole").textForm().rfind("<UnknownUIElement", 0), 0u);
}

TEST(UIElementTest, HandlesToOneNodeAreEqual) {
    ElementFixture f;
    EXPECT_EQ(f.at("button"), f.at("button"));
    EXPECT_NE(f.at("button"), f.at("field"));
}

// The group offers AXPress just as the button does, yet scores 0.2 against 0.9, so having an
// action isn't enough. An unreadable role gives 0.5, not 0.
TEST(UIElementTest, EngagementProbabilityTable) {
    ElementFixture f;
    struct Case {
        const char* id;
        float expected;
    } cases[] = {
        {"win", 0}, {"group", 0.2f}, {"button", 0.9f}, {"text", 0}, {"norole", 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(engagementProbability(f.at(c.id)), c.expected) << c.id;
}

TEST(UIElementTest, VisibilityAndAncestry) {
    ElementFixture f;
    // The label covers the button's centre: an ancestor relationship, so visible.
    EXPECT_TRUE(certainlyVisible(f.at("button")));
    EXPECT_TRUE(isAncestor(f.at("win"), f.at("label")));
    // Ancestry is strict: an element is not its own ancestor.
    EXPECT_FALSE(isAncestor(f.at("label"), f.at("label")));
    EXPECT_TRUE(clickablePoint(f.at("label")).has_value());
    // A handle made by hand, not looked up in the tree; the helpers must answer with empty
    // results.
    UIElement orphan(f.fake, platform::NodeHandle(":none", "/x"));
    EXPECT_TRUE(siblings(orphan).empty());
    EXPECT_FALSE(clickablePoint(orphan).has_value());
}

TEST(UIElementTest, SecureFieldValueNeverReadable) {
    auto made = FakeAccessibilityBackend::fromJson(R"({"apps": [{"pid": 1, "root": {"id": "pw",
        "attributes": {"AXRole": "AXTextField", "AXSubrole": "AXSecureTextField", "AXValue": "hunter2"}}}]})");
    ASSERT_TRUE(made);
    std::shared_ptr<FakeAccessibilityBackend> fake(std::move(*made));
    UIElement pw(fake, fake->node("pw"));
    // The role is an ordinary text field; the subrole alone marks it secure.
    EXPECT_EQ(pw.value(), std::nullopt);
    pw.createBackup(std::nullopt);
    // The value is "" here because a snapshot turns an absent value into empty text; the password
    // is not frozen into it.
    EXPECT_EQ(pw.value(), "");
}

} // namespace
} // namespace kv::agent
