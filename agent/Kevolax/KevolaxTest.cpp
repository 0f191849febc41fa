/*
 * Checks element conditions, tree searches and the staged element query against accessibility
 * trees written as JSON, so no desktop is needed. A Fixture loads a tree into the fake backend and
 * hands out elements by their JSON id; the tests run a condition or query on them and compare
 * booleans or lists of ids. Most expected values follow from the frames, roles and texts in the
 * JSON, so a change to a tree can change the results of several table rows. Queries with a root
 * run in an empty environment, while those without one need an accessibility backend and a front
 * application whose pid is in the tree. The last tests tell the page in front of a browser window
 * from the pages behind it.
 */
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AXWhere.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/FrontPage.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

namespace kv::agent::Kevolax {
namespace {

using platform::FakeAccessibilityBackend;

// window
//   dialog "Save?"            (depth 1)
//     button "OK"             (depth 2)
//     group
//       button "Cancel"       (depth 3)
//   text "ok" / "Save all files" / emoji text
//   slider (value 3)
//   private-role element
constexpr const char* kTree = R"({
  "apps": [{"pid": 5, "root": {"id": "app", "attributes": {"AXRole": "AXApplication",
                                                            "AXFocusedWindow": {"node": "window"}}, "children": [
    {"id": "window", "frame": [0, 0, 1000, 800], "attributes": {"AXRole": "AXWindow", "AXTitle": "Main"}, "children": [
      {"id": "dialog", "frame": [100, 100, 400, 300], "attributes": {"AXRole": "AXSheet", "AXTitle": "Save?"}, "children": [
        {"id": "ok", "frame": [110, 350, 80, 30], "actions": ["AXPress"],
         "attributes": {"AXRole": "AXButton", "AXTitle": "OK", "AXDescription": "confirm save"}},
        {"id": "inner", "frame": [200, 350, 200, 30], "attributes": {"AXRole": "AXGroup"}, "children": [
          {"id": "cancel", "frame": [300, 350, 80, 30], "actions": ["AXPress"],
           "attributes": {"AXRole": "AXButton", "AXTitle": "Cancel", "AXDescription": "cancel save"}}]}]},
      {"id": "lower", "frame": [10, 10, 50, 20], "attributes": {"AXRole": "AXStaticText", "AXTitle": "ok"}},
      {"id": "saveall", "frame": [10, 40, 50, 20], "attributes": {"AXRole": "AXStaticText", "AXTitle": "Save all files"}},
      {"id": "emoji", "frame": [10, 70, 50, 20], "attributes": {"AXRole": "AXStaticText", "AXTitle": "go 😀x"}},
      {"id": "slider", "frame": [10, 100, 50, 20], "attributes": {"AXRole": "AXSlider", "AXValue": 3}},
      {"id": "private", "frame": [10, 130, 50, 20], "attributes": {"AXRole": "AXPrivateThing"}}
    ]}]}}]
})";

// Loads one JSON tree and keeps the backend alive through a shared pointer, which the elements
// made from it are given too. Each test builds its own, so changes made to a tree stay within that
// test.
struct Fixture {
    std::shared_ptr<FakeAccessibilityBackend> fake;
    Fixture(const char* json = kTree) {
        auto made = FakeAccessibilityBackend::fromJson(json);
        // A tree that does not parse is reported here with the parser's message, which is easier
        // to trace than the failure that would follow on the next line.
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
    }
    // Makes a new handle on each call. Two handles for the same id compare equal, but an override
    // or snapshot set on one handle is not on the next one made here.
    UIElement at(const char* id) const { return UIElement(fake, fake->node(id)); }
};

// Builds a condition on the title alone. Case is ignored unless the caller passes false for ci.
AXWhere titled(ConstraintOperator op, std::string value, bool ci = true) {
    AXWhere w;
    w.has(agent::Attribute::title, op, std::move(value), ci);
    return w;
}
// The two empty arguments are the depth limits (less than, equals), so the condition looks at the
// role only.
AXWhere ofRole(Role r) {
    return AXWhere(std::nullopt, std::nullopt, r);
}

// Each row runs one condition on one element of the shared tree and states the expected answer.
// The rows only read the tree, so their order does not matter.
TEST(KevolaxConditionTest, ConditionTable) {
    Fixture f;
    struct Case {
        const char* name;
        std::function<bool(const Fixture&)> test;
        bool expected;
    };
    // The depth is whatever the caller passes and is not measured from the tree: "ok" is tested
    // with depths 5, 2 and 1 although its place does not change. The upper limit is strict, so a
    // limit of 1 accepts depth 0 and refuses depth 1. Without a depth the limit is not applied.
    const std::vector<Case> cases = {
        {"empty condition, no depth", [](auto& f) { return AXWhere().satisfy(f.at("ok"), std::nullopt); },
         true},
        {"empty condition, depth 5", [](auto& f) { return AXWhere().satisfy(f.at("ok"), 5); }, true},
        {"depthLessThan 1 at 0", [](auto& f) { return AXWhere(1).satisfy(f.at("window"), 0); }, true},
        {"depthLessThan 1 at 1", [](auto& f) { return AXWhere(1).satisfy(f.at("window"), 1); }, false},
        {"depthLessThan ignored without depth",
         [](auto& f) { return AXWhere(1).satisfy(f.at("ok"), std::nullopt); }, true},
        {"depthEquals 2 at 2", [](auto& f) { return AXWhere(std::nullopt, 2).satisfy(f.at("ok"), 2); }, true},
        {"depthEquals 2 at 1", [](auto& f) { return AXWhere(std::nullopt, 2).satisfy(f.at("ok"), 1); },
         false},
        {"not over depthEquals never matches",
         [](auto& f) { return Constraint::where(AXWhere(std::nullopt, 2))->not_()->satisfy(f.at("ok"), 2); },
         false},
        {"private role fails any role",
         [](auto& f) { return ofRole(Role::unknown).satisfy(f.at("private"), 0); }, false},
        {"role matches", [](auto& f) { return ofRole(Role::button).satisfy(f.at("ok"), 0); }, true},
        {"equals ignores case",
         [](auto& f) { return titled(ConstraintOperator::equals, "OK").satisfy(f.at("lower"), 0); }, true},
        {"equals case-sensitive",
         [](auto& f) { return titled(ConstraintOperator::equals, "OK", false).satisfy(f.at("lower"), 0); },
         false},
        {"notEquals without attribute",
         [](auto& f) { return titled(ConstraintOperator::notEquals, "x").satisfy(f.at("slider"), 0); },
         false},
        {"contains save",
         [](auto& f) { return titled(ConstraintOperator::contains, "save").satisfy(f.at("saveall"), 0); },
         true},
        {"contains empty text never",
         [](auto& f) { return titled(ConstraintOperator::contains, "").satisfy(f.at("saveall"), 0); }, false},
        {"anchored match at start",
         [](auto& f) { return titled(ConstraintOperator::matches, "^Save").satisfy(f.at("saveall"), 0); },
         true},
        {"anchored match elsewhere",
         [](auto& f) { return titled(ConstraintOperator::matches, "^all").satisfy(f.at("saveall"), 0); },
         false},
        {"unanchored match",
         [](auto& f) { return titled(ConstraintOperator::matches, "all").satisfy(f.at("saveall"), 0); },
         true},
        {"bad pattern never matches",
         [](auto& f) { return titled(ConstraintOperator::matches, "[").satisfy(f.at("saveall"), 0); }, false},
        {"match after emoji",
         [](auto& f) { return titled(ConstraintOperator::matches, "x$").satisfy(f.at("emoji"), 0); }, true},
        {"number value fails every operator",
         [](auto& f) {
             // The slider's value is the number 3. The pattern ".*" would match any text, so the
             // expected false shows that numbers are not turned into text before matching.
             AXWhere w;
             w.has(agent::Attribute::value, ConstraintOperator::matches, ".*");
             return w.satisfy(f.at("slider"), 0);
         },
         false},
        {"direct child button",
         [](auto& f) { return AXWhere().has(ofRole(Role::button)).satisfy(f.at("dialog"), 0); }, true},
        {"grandchild does not count",
         [](auto& f) { return AXWhere().has(ofRole(Role::button)).satisfy(f.at("window"), 0); }, false},
        {"nested child conditions",
         [](auto& f) {
             // Each nested condition goes down exactly one level: the dialog has the group "inner"
             // as a child, and that group has the "Cancel" button as a child.
             return AXWhere()
                 .has(AXWhere(std::nullopt, std::nullopt, Role::group).has(ofRole(Role::button)))
                 .satisfy(f.at("dialog"), 0);
         },
         true},
        {"path window>button",
         [](auto& f) {
             // The steps run from the outside inwards and the starting element can be the first of
             // them. Levels may be skipped: the nearest button is two levels below the window,
             // with the dialog in between, and the path still holds.
             return AXWherePath({ofRole(Role::window), ofRole(Role::button)}).satisfy(f.at("window"));
         },
         true},
        {"path button>window",
         [](auto& f) {
             // The same roles in reverse fail, because no button in the tree has a window beneath
             // it.
             return AXWherePath({ofRole(Role::button), ofRole(Role::window)}).satisfy(f.at("window"));
         },
         false},
        {"set of both buttons",
         [](auto& f) {
             // The conditions may be met by different elements at different depths: "OK" is a
             // child of the dialog, while "Cancel" is a grandchild inside the group.
             return AXWhereSet({titled(ConstraintOperator::equals, "OK"),
                                titled(ConstraintOperator::equals, "Cancel")})
                 .satisfy(f.at("dialog"));
         },
         true},
        {"set with a missing button",
         [](auto& f) {
             // "OK" is found but no title equals "Apply", and one unmet condition is enough to
             // fail the set.
             return AXWhereSet({titled(ConstraintOperator::equals, "OK"),
                                titled(ConstraintOperator::equals, "Apply")})
                 .satisfy(f.at("dialog"));
         },
         false},
        {"reduceOr of nothing accepts",
         [](auto& f) { return Constraint::reduceOr({})->satisfy(f.at("private"), 3); }, true},
        {"and with missing operand",
         [](auto& f) {
             // Only the left operand is given. A plain Constraint::make() accepts the elements in
             // the searches further down, so the refusal comes from the missing right operand.
             return Constraint::make(ConstraintOp::and_, Constraint::make())->satisfy(f.at("ok"), 0);
         },
         false},
        {"overall description contains",
         [](auto& f) {
             // "ok" has the description "confirm save", so the upper case query also shows that
             // this comparison ignores case by default.
             return AXWhere()
                 .languageDescription(ConstraintOperator::contains, "CONFIRM")
                 .satisfy(f.at("ok"), 0);
         },
         true},
    };
    // The row's name is attached to the failure, since the lambdas themselves print nothing
    // useful.
    for (const auto& c : cases)
        EXPECT_EQ(c.test(f), c.expected) << c.name;
}

TEST(KevolaxConditionTest, RegexTimeOutCountsAsNoMatch) {
    Fixture f;
    // The closing "!" keeps the pattern from ever reaching the end of the text. The nested repeats
    // can split 40 letters in 2^39 ways, and a backtracking matcher would try them before giving
    // up.
    f.fake->set("saveall", "AXTitle", AxValue(std::string(40, 'a') + "!"));
    // Catastrophic backtracking: the time limit ends it, and it reads as no match.
    EXPECT_FALSE(titled(ConstraintOperator::matches, "^(a+)+$").satisfy(f.at("saveall"), 0));
}

// The search visits the start element first and then goes level by level, so the window comes
// before its first child, the dialog. An unrestricted constraint is used to make the order and the
// limits visible on their own.
TEST(KevolaxSearchTest, BreadthFirstOrderExclusionAndLimits) {
    Fixture f;
    auto all = breadthFirstSearchElements(f.at("window"), *Constraint::make());
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], f.at("window"));
    EXPECT_EQ(all[1], f.at("dialog"));
    // The window and its descendants are ten elements, so a limit of 3 really cuts the result
    // short.
    EXPECT_EQ(breadthFirstSearchElements(f.at("window"), *Constraint::make(), {}, 3).size(), 3u);
    // An excluded role stops the descent but not the element itself: the dialog, an AXSheet, is
    // still returned, while "ok" beneath it is not.
    auto pruned = breadthFirstSearchElements(f.at("window"), *Constraint::make(), {Role::sheet});
    EXPECT_TRUE(std::find(pruned.begin(), pruned.end(), f.at("ok")) == pruned.end());
    EXPECT_TRUE(std::find(pruned.begin(), pruned.end(), f.at("dialog")) != pruned.end());
    // The buttons start at depth 2, so a search limited to depth 1 ends without a result.
    EXPECT_EQ(breadthFirstSearchElement(f.at("window"), ofRole(Role::button), 1), std::nullopt);
    // The element has no title, so just role and frame are printed. The role appears as its raw
    // text, although no Role value stands for it.
    EXPECT_EQ(inlineElementDescription(f.at("private")),
              "role=AXPrivateThing frame=(10.0, 130.0, 50.0, 20.0)");
}

// Guards the walks against trees that contain loops, where following links without remembering
// visited elements would not end.
TEST(KevolaxSearchTest, WalksSurviveParentAndChildCycles) {
    // Downwards the links run from a to b, b to c and c back to a, with a second way from a
    // straight to c. Upwards, b names its own child c as its parent.
    Fixture f(
        R"({"apps": [{"pid": 1, "root": {"id": "a", "attributes": {"AXRole": "AXGroup"}, "childRefs": ["c"],
        "children": [{"id": "b", "attributes": {"AXRole": "AXGroup"}, "parent": "c",
                      "children": [{"id": "c", "attributes": {"AXRole": "AXGroup"}, "childRefs": ["a"]}]}]}}]})");
    // Each of the three elements is returned once, even though c can be reached by two ways and a
    // is reached again from c.
    EXPECT_EQ(breadthFirstSearchElements(f.at("a"), *Constraint::make()).size(), 3u);
    // No element is a button, so the search cannot stop early at a match and has to exhaust the
    // loop.
    EXPECT_FALSE(AXWherePath({ofRole(Role::button)}).satisfy(f.at("a")));
    // The climb from b goes to c and then round again, and has to end with no ancestor found.
    EXPECT_EQ(closestAncestor({Role::button}, f.at("b"), std::nullopt), std::nullopt);
}

// getElements stages.

constexpr const char* kRow = R"({
  "apps": [{"pid": 9, "root": {"id": "app", "attributes": {"AXRole": "AXApplication"}, "children": [
    {"id": "win", "frame": [0, 0, 1000, 800], "attributes": {"AXRole": "AXWindow"}, "children": [
      {"id": "b1", "frame": [300, 10, 50, 20], "attributes": {"AXRole": "AXButton", "AXDescription": "save file"}},
      {"id": "b2", "frame": [100, 50, 50, 20], "attributes": {"AXRole": "AXButton", "AXDescription": "save file"}},
      {"id": "b3", "frame": [200, 90, 50, 20], "attributes": {"AXRole": "AXButton", "AXDescription": "save"}},
      {"id": "dup", "frame": [300, 10, 50, 20], "attributes": {"AXRole": "AXButton", "AXDescription": "save file"}},
      {"id": "flat1", "frame": [5, 5, 50, 0], "attributes": {"AXRole": "AXImage", "AXDescription": "logo"}},
      {"id": "flat2", "frame": [5, 5, 50, 0], "attributes": {"AXRole": "AXImage", "AXDescription": "logo"}},
      {"id": "anchor", "frame": [100, 300, 50, 20], "attributes": {"AXRole": "AXStaticText", "AXDescription": "footer"}},
      {"id": "noframe", "attributes": {"AXRole": "AXButton", "AXDescription": "save file"}}
    ]}]}}]
})";

// Turns elements back into their JSON ids and keeps the order, so that expectations can check
// sorting and failures print readable names.
std::vector<std::string> ids(const Fixture& f, const std::vector<UIElement>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements)
        out.push_back(f.fake->idOf(e.node()));
    return out;
}

// Each row switches on one stage of the query, or two where their interplay matters, over the same
// row of buttons. After duplicates and elements without a frame are dropped, the buttons left are
// b1, b2 and b3.
TEST(KevolaxGetElementsTest, Stages) {
    Fixture f(kRow);
    // Starts from fresh arguments for each row, with the window as root and buttons as the wanted
    // role. The row's function runs last, so it can replace these defaults, as the final row does
    // with the roles.
    auto query = [&](auto configure) {
        GetElementsArguments args;
        args.root = f.at("win");
        args.elementRoles = {Role::button};
        configure(args);
        return ids(f, getElementArray(*emptyAgentEnvironment(), args));
    };
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        // Changes just the arguments the row is about.
        std::function<void(GetElementsArguments&)> configure;
        V expected;
    };
    // For "save file", b1 and b2 contain both words and tie at the top, while b3 with "save" has
    // one word of two. "dup" repeats b1's frame and text, and "noframe" has no place on screen.
    // Ranks count from 1 along the sorted positions: by x the order is b2 (100), b3 (200), b1
    // (300), so horizontal rank 2 gives b3, and ranks 0 and 4 select nothing.
    const std::vector<Case> cases = {
        {"ties at the best score stay, duplicates and frameless dropped",
         [](auto& a) { a.elemOverallDescription = "save file"; }, V{"b1", "b2"}},
        {"score equal to threshold is dropped",
         [](auto& a) {
             // The full match scores 1.0 and a score has to exceed the threshold, so setting it to
             // 1.0 rejects even b1 and b2.
             a.elemOverallDescription = "save file";
             a.threshold = 1.0;
         },
         V{}},
        {"half the words is below 0.75", [](auto& a) { a.elemOverallDescription = "save nothing"; }, V{}},
        {"no words in the description", [](auto& a) { a.elemOverallDescription = "!!"; }, V{}},
        {"horizontal rank 2", [](auto& a) { a.horizontalRank = 2; }, V{"b3"}},
        {"horizontal rank beats vertical",
         [](auto& a) {
             // The two ranks point to different buttons on purpose: horizontal 1 is b2 at x 100,
             // vertical 3 would be b3 at y 90.
             a.horizontalRank = 1;
             a.verticalRank = 3;
         },
         V{"b2"}},
        {"rank beyond the list", [](auto& a) { a.horizontalRank = 4; }, V{}},
        {"rank 0", [](auto& a) { a.verticalRank = 0; }, V{}},
        {"sort by x", [](auto& a) { a.sortBy = "x"; }, V{"b2", "b3", "b1"}},
        {"capital Y keeps order", [](auto& a) { a.sortBy = "Y"; }, V{"b1", "b2", "b3"}},
        {"relation above an anchor",
         [](auto& a) {
             // The footer sits at y 300 and the three buttons lie above it at y 10, 50 and 90. The
             // closest is b3, the lowest of them.
             a.spatialRelation = "above, closest";
             a.anchorOverallDescription = "footer";
         },
         V{"b3"}},
        {"relation skipped for one candidate",
         [](auto& a) {
             // The roles are cleared so that the text element can be found. It is the only
             // candidate, so it is returned as it is; applying the relation would leave nothing,
             // as the footer is not above itself.
             a.elementRoles = {};
             a.elemOverallDescription = "footer";
             a.spatialRelation = "above";
             a.anchorOverallDescription = "footer";
         },
         V{"anchor"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(query(c.configure), c.expected) << c.name;
}

// "flat1" and "flat2" agree in role, frame and description, just as "b1" and "dup" do, but their
// height is 0 and so both are kept.
TEST(KevolaxGetElementsTest, HeightZeroFramesAreNeverDuplicates) {
    Fixture f(kRow);
    GetElementsArguments args;
    args.root = f.at("win");
    args.elementRoles = {Role::image};
    EXPECT_EQ(ids(f, getElementArray(*emptyAgentEnvironment(), args)),
              (std::vector<std::string>{"flat1", "flat2"}));
}

// Every button lies above the footer, so "below" leaves none.
TEST(KevolaxGetElementsTest, RelationWithoutResultGivesEmptyShape) {
    Fixture f(kRow);
    GetElementsArguments args;
    args.root = f.at("win");
    args.elementRoles = {Role::button};
    args.spatialRelation = "below";
    args.anchorOverallDescription = "footer";
    args.returnType = GetElementsReturnType::string;
    auto result = getElements(*emptyAgentEnvironment(), args);
    ASSERT_TRUE(result);
    // A query that ran and found nothing still returns a value, here the empty string. An absent
    // result is kept for the case where there was no place to search.
    EXPECT_EQ(std::get<std::string>(*result), "");
}

// The result is keyed by description, and b1 and b2 share "save file". The map therefore ends with
// one entry, and b2, the later one, replaces b1.
TEST(KevolaxGetElementsTest, KeyedResultKeepsLaterElement) {
    Fixture f(kRow);
    GetElementsArguments args;
    args.root = f.at("win");
    args.elementRoles = {Role::button};
    args.elemOverallDescription = "save file";
    args.returnType = GetElementsReturnType::strToElemDict;
    auto result = getElements(*emptyAgentEnvironment(), args);
    ASSERT_TRUE(result);
    const auto& map = std::get<DescriptionMap>(*result);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(f.fake->idOf(map.begin()->second.node()), "b2");
}

// Covers two ways of having no window to search: first no front application has been set, then
// there is one with pid 5 while the tree only holds pid 9.
TEST(KevolaxGetElementsTest, NoRootAndNoFrontWindowIsAbsent) {
    Fixture f(kRow);
    testing::FakeEnvironment environment{testing::WithDevices::no};
    environment->accessibility = f.fake;
    EXPECT_EQ(getElements(*environment, GetElementsArguments{}), std::nullopt);
    auto ws = std::make_shared<StaticDesktopApplications>();
    ws->front = RunningApplication{5, "Other", "org.example.other", false};
    ws->running = {*ws->front};
    environment->workspace = ws;
    EXPECT_EQ(getElements(*environment, GetElementsArguments{}), std::nullopt)
        << "pid 5 has no application in this tree";
}

// The root the caller hands in is searched with what its handle holds beyond the live element.
TEST(KevolaxGetElementsTest, RootKeepsItsOverridesAndSnapshot) {
    Fixture f(kRow);
    // Takes the root by reference and hands over that very handle, since the test is about what
    // the handle carries.
    auto buttons = [&](const UIElement& root) {
        GetElementsArguments args;
        args.root = root;
        args.elementRoles = {Role::button};
        return getElementArray(*emptyAgentEnvironment(), args);
    };
    // A snapshot that knows only b3 among the window's children: the search walks the snapshot.
    UIElement window = f.at("win");
    UIElementBackup snapshot;
    snapshot.role = "AXWindow";
    snapshot.frame = Rect(0, 0, 1000, 800);
    // The live window has more buttons than b3. If the search read the live children, b1 and b2
    // would turn up as well.
    snapshot.children = std::vector<UIElement>{f.at("b3")};
    window.setBackup(snapshot);
    EXPECT_EQ(ids(f, buttons(window)), std::vector<std::string>{"b3"});

    // A moved root that matches itself comes back as the caller's handle, with its frame.
    UIElement button = f.at("b2");
    // The new frame belongs to this handle only; the element in the tree stays at (100, 50).
    button.setNewFrame(Rect(600, 600, 50, 20));
    const std::vector<UIElement> found = buttons(button);
    ASSERT_EQ(found.size(), 1u);
    // Plain equality would not do here, because a fresh handle for the same element also compares
    // equal but would have lost the moved frame.
    EXPECT_TRUE(found[0].sameObject(button));
    EXPECT_EQ(found[0].frame(), Rect(600, 600, 50, 20));
}

// Labels made only of punctuation are matched on their symbols; labels with words as before.
TEST(KevolaxGetElementsTest, PunctuationLabelsAreMatchable) {
    Fixture f(R"({
      "apps": [{"pid": 9, "root": {"id": "app", "attributes": {"AXRole": "AXApplication"}, "children": [
        {"id": "win", "frame": [0, 0, 1000, 800], "attributes": {"AXRole": "AXWindow"}, "children": [
          {"id": "plus", "frame": [0, 10, 20, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "+"}},
          {"id": "ellipsis", "frame": [30, 10, 20, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "\u2026"}},
          {"id": "help", "frame": [60, 10, 20, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "?"}},
          {"id": "why", "frame": [90, 10, 60, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "Why?"}},
          {"id": "more", "frame": [160, 10, 90, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "Show more\u2026"}},
          {"id": "minus", "frame": [260, 10, 20, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "-"}},
          {"id": "save", "frame": [290, 10, 40, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "Save"}}
        ]}]}}]
    })");
    using V = std::vector<std::string>;
    struct Case {
        const char* query;
        V expected;
    };
    // A query without words is trimmed and looked for as a symbol, so "?" finds both "?" and
    // "Why?". As soon as the query holds a word, the words decide: "Why?" finds only its own label
    // and not the bare "?", and "show more" matches without the ellipsis. "!!" stands in no label.
    const Case cases[] = {
        {"+", V{"plus"}},
        {"\u2026", V{"ellipsis", "more"}}, // the symbol stands in both labels, as a word would
        {"?", V{"help", "why"}},
        {" ? ", V{"help", "why"}},
        {"-", V{"minus"}},
        {"!!", V{}},
        {"Why?", V{"why"}},
        {"save", V{"save"}},
        {"show more", V{"more"}},
    };
    for (const Case& c : cases) {
        // New arguments for each query, so nothing carries over from the row before.
        GetElementsArguments args;
        args.root = f.at("win");
        args.elementRoles = {Role::button};
        args.elemOverallDescription = c.query;
        EXPECT_EQ(ids(f, getElementArray(*emptyAgentEnvironment(), args)), c.expected) << c.query;
    }
}

// A browser window: the address bar above the page, a hidden tab's view (no place on screen) with
// its page still reporting frames, and the front tab's view with its page. A query without a root
// searches the window, its address bar included, but not the page behind.
constexpr const char* kBrowser = R"({
  "apps": [{"pid": 5, "root": {"id": "app", "attributes": {"AXRole": "AXApplication",
                                                            "AXFocusedWindow": {"node": "window"}}, "children": [
    {"id": "window", "frame": [0, 0, 1000, 800], "attributes": {"AXRole": "AXWindow", "AXTitle": "Browser"}, "children": [
      {"id": "address", "frame": [10, 10, 600, 30], "attributes": {"AXRole": "AXTextField", "AXDescription": "Address"}},
      {"id": "pages", "frame": [0, 50, 1000, 750], "attributes": {"AXRole": "AXGroup"}, "children": [
        {"id": "hiddenView", "frame": [-1, -1, -1, -1], "attributes": {"AXRole": "AXGroup"}, "children": [
          {"id": "hiddenPage", "frame": [0, 50, 1000, 750], "attributes": {"AXRole": "AXWebArea"}, "children": [
            {"id": "hiddenField", "frame": [20, 60, 200, 30], "attributes": {"AXRole": "AXTextField"}}]}]},
        {"id": "frontView", "frame": [0, 50, 1000, 750], "attributes": {"AXRole": "AXGroup"}, "children": [
          {"id": "frontPage", "frame": [0, 50, 1000, 750], "attributes": {"AXRole": "AXWebArea"}, "children": [
            {"id": "lowerField", "frame": [20, 300, 200, 30], "attributes": {"AXRole": "AXTextField"}},
            {"id": "upperField", "frame": [20, 100, 200, 30], "attributes": {"AXRole": "AXTextField"}}]}]}]}
    ]}]}}]
})";

// The front application's pid 5 leads to the application element, and its focused window becomes
// the place to search. The same query is then repeated with that window as an explicit root to
// show the difference.
TEST(KevolaxGetElementsTest, WithoutARootABrowserWindowIsSearchedWithoutThePagesBehind) {
    Fixture f(kBrowser);
    testing::FakeEnvironment environment{testing::WithDevices::no};
    environment->accessibility = f.fake;
    auto ws = std::make_shared<StaticDesktopApplications>();
    ws->front = RunningApplication{5, "Browser", "org.example.browser", false};
    ws->running = {*ws->front};
    environment->workspace = ws;
    GetElementsArguments args;
    args.elementRoles = {Role::textField};
    // The tree lists "lowerField" before "upperField", so the expected order by y (10, 100, 300)
    // comes from the sort and not from the walk.
    args.sortBy = "y";
    EXPECT_EQ(ids(f, getElementArray(*environment, args)),
              (std::vector<std::string>{"address", "upperField", "lowerField"}));
    // Both pages report the same frame. What sets the hidden one apart is the view around it,
    // whose frame is (-1, -1, -1, -1).
    EXPECT_EQ(f.fake->idOf(frontPage(f.at("window"))->node()), "frontPage");
    ASSERT_EQ(pagesBehind(f.at("window")).size(), 1u);
    EXPECT_EQ(f.fake->idOf(pagesBehind(f.at("window"))[0].node()), "hiddenPage");

    args.root = f.at("window");
    // The hidden page's field is at y 60, so it now appears between the address bar at 10 and the
    // upper field at 100.
    EXPECT_EQ(ids(f, getElementArray(*environment, args)),
              (std::vector<std::string>{"address", "hiddenField", "upperField", "lowerField"}))
        << "a root given is searched whole";
}

// The same window where the hidden tab's view keeps its place on screen but is cut from the tree
// above it (it names no parent, so that hit tests pass it over), as the browser's own window has it.
constexpr const char* kBrowserWithCutView = R"({
  "apps": [{"pid": 5, "root": {"id": "app", "attributes": {"AXRole": "AXApplication",
                                                            "AXFocusedWindow": {"node": "window"}}, "children": [
    {"id": "window", "frame": [0, 0, 1000, 800], "attributes": {"AXRole": "AXWindow", "AXTitle": "Browser"}, "children": [
      {"id": "address", "frame": [10, 10, 600, 30], "attributes": {"AXRole": "AXTextField", "AXDescription": "Address"}},
      {"id": "pages", "frame": [0, 50, 1000, 750], "attributes": {"AXRole": "AXGroup"}, "children": [
        {"id": "hiddenView", "frame": [0, 50, 1000, 750], "attributes": {"AXRole": "AXGroup"},
         "errors": {"AXParent": -25212}, "children": [
          {"id": "hiddenPage", "frame": [0, 50, 1000, 750], "attributes": {"AXRole": "AXWebArea"}}]},
        {"id": "frontView", "frame": [0, 50, 1000, 750], "attributes": {"AXRole": "AXGroup"}, "children": [
          {"id": "frontPage", "frame": [0, 50, 1000, 750], "attributes": {"AXRole": "AXWebArea"}}]}]}
    ]}]}}]
})";

// Here the frames give no hint, as both views and both pages report the same one. The only
// difference is that reading the hidden view's parent fails.
TEST(KevolaxFrontPageTest, APageWhoseViewIsCutFromTheWindowIsBehind) {
    Fixture f(kBrowserWithCutView);
    const auto front = frontPage(f.at("window"));
    ASSERT_TRUE(front.has_value()) << "the cut view's page is not taken for a second page in front";
    EXPECT_EQ(f.fake->idOf(front->node()), "frontPage");
    const auto behind = pagesBehind(f.at("window"));
    // The page behind is still found, because the links from the window down to it are intact and
    // only the link upwards is missing. The size is checked before the first entry is used.
    ASSERT_EQ(behind.size(), 1u);
    EXPECT_EQ(f.fake->idOf(behind[0].node()), "hiddenPage");
}

} // namespace
} // namespace kv::agent::Kevolax
