/*
 * Checks the questions about the front application against a fake accessibility tree and a fixed
 * list of running applications, without a real desktop. SetUp parses the JSON desktop and hands
 * the same two fakes to the environment and to the fixture. A test changes attributes or injects
 * read errors through the one, or replaces the front application through the other, then calls the
 * functions under test with the environment. Results are compared by the JSON ids of their nodes,
 * so the order is checked as well as the content. Tests whose table rows damage the tree call
 * SetUp again for every row.
 */
#include "agent/Kevolax/FrontmostApplication.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::agent {
namespace {

using platform::FakeAccessibilityBackend;

// pid 5: a browser-like window with an address field below two groups, tabs of both kinds and a
// frame-less list. pid 7: the notification centre with a menu and two windows.
constexpr const char* kDesktop = R"({
  "apps": [
    {"pid": 5, "root": {"id": "app", "attributes": {"AXRole": "AXApplication", "AXFocusedWindow": {"node": "window"}},
     "children": [
      {"id": "window", "frame": [0, 0, 100, 100], "attributes": {"AXRole": "AXWindow", "AXTitle": "Main"}, "children": [
        {"id": "bar", "frame": [0, 0, 100, 10], "attributes": {"AXRole": "AXGroup"}, "children": [
          {"id": "search", "frame": [0, 0, 40, 10], "attributes": {"AXRole": "AXTextField", "AXDescription": "Search", "AXValue": "kittens"}},
          {"id": "inner", "frame": [40, 0, 60, 10], "attributes": {"AXRole": "AXGroup"}, "children": [
            {"id": "address", "frame": [40, 0, 60, 10],
             "attributes": {"AXRole": "AXTextField", "AXDescription": "Address and Search Bar", "AXValue": "example.test/a"}}]}]},
        {"id": "buttonTab", "frame": [0, 10, 10, 10], "attributes": {"AXRole": "AXButton", "AXRoleDescription": "Tab", "AXSelected": true}},
        {"id": "tabs", "frame": [10, 10, 90, 10], "attributes": {"AXRole": "AXTabGroup"}, "children": [
          {"id": "tab1", "frame": [10, 10, 10, 10], "attributes": {"AXRole": "AXRadioButton", "AXRoleDescription": "tab", "AXSelected": false, "AXValue": 0}},
          {"id": "tab2", "frame": [20, 10, 10, 10], "attributes": {"AXRole": "AXRadioButton", "AXRoleDescription": "tab", "AXValue": 1}},
          {"id": "tab3", "frame": [30, 10, 10, 10], "attributes": {"AXRole": "AXRadioButton", "AXRoleDescription": "tab", "AXValue": "selected tab"}},
          {"id": "tab4", "frame": [40, 10, 10, 10], "attributes": {"AXRole": "AXRadioButton", "AXRoleDescription": "tab", "AXValue": "1"}},
          {"id": "tab5", "frame": [50, 10, 10, 10], "attributes": {"AXRole": "AXRadioButton", "AXRoleDescription": "tab", "AXValue": "Selected"},
           "errors": {"AXSelected": -25204}},
          {"id": "tab6", "frame": [60, 10, 10, 10], "attributes": {"AXRole": "AXRadioButton", "AXRoleDescription": "tab", "AXSelected": true}},
          {"id": "radio", "frame": [70, 10, 10, 10], "attributes": {"AXRole": "AXRadioButton", "AXRoleDescription": "radio button", "AXSelected": true}},
          {"id": "tab7", "frame": [80, 10, 10, 10], "attributes": {"AXRole": "AXRadioButton", "AXRoleDescription": "tab"},
           "errors": {"AXSelected": -25204, "AXValue": -25204}}]},
        {"id": "list", "attributes": {"AXRole": "AXList"}, "children": [
          {"id": "row", "frame": [0, 50, 100, 10], "attributes": {"AXRole": "AXButton", "AXTitle": "Row"}}]}]}]}},
    {"pid": 7, "root": {"id": "ncApp", "attributes": {"AXRole": "AXApplication"}, "children": [
      {"id": "ncMenu", "attributes": {"AXRole": "AXMenuBar"}},
      {"id": "ncOdd", "attributes": {"AXRole": "AXWindow"}, "errors": {"AXRole": -25204}},
      {"id": "ncWindow", "attributes": {"AXRole": "AXWindow", "AXTitle": "Banner"}},
      {"id": "ncWindow2", "attributes": {"AXRole": "AXWindow", "AXTitle": "Second"}}]}}
  ]
})";

// Holds one fresh desktop per test. The members are public because the table rows below are
// lambdas that take the fixture as an argument and change it from outside the class.
class FrontmostApplicationTest : public ::testing::Test {
public:
    testing::FakeEnvironment environment{testing::WithDevices::no};
    // Besides running before each test, this is called by hand between table rows. It must
    // therefore rebuild everything a row can change: the tree, the running list and the front
    // application.
    void SetUp() override {
        auto made = FakeAccessibilityBackend::fromJson(kDesktop);
        ASSERT_TRUE(made.has_value()) << made.error();
        fake = std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
        // The environment and the fixture share one object, so a change made through fake after
        // this line is what the functions under test read.
        environment->accessibility = fake;
        desktop = std::make_shared<StaticDesktopApplications>();
        // The entries cover the list rules: pid 6 has no name, and pids 7 and 8 share a bundle
        // identifier so that the order decides between them. Pids 6 and 8 have no tree in the
        // JSON.
        desktop->running = {{5, "Google Chrome", "google-chrome", false},
                            {6, std::nullopt, "unnamed", false},
                            {7, "Notifications", "com.apple.UserNotificationCenter", false},
                            {8, "Second", "com.apple.UserNotificationCenter", false}};
        desktop->front = desktop->running[0];
        environment->workspace = desktop;
    }
    // Replaces the front application and leaves the running list alone. With the default pid 5 the
    // browser-like window stays in front under whatever name is given, so a difference in the
    // result comes from the name.
    void front(std::optional<std::string> name, pid_t pid = 5) {
        desktop->front = RunningApplication{pid, std::move(name), std::nullopt, false};
    }
    // Turns elements into their JSON ids, keeping the order of the search that found them.
    std::vector<std::string> ids(const std::vector<UIElement>& elements) const {
        std::vector<std::string> out;
        for (const auto& e : elements)
            out.push_back(fake->idOf(e.node()));
        return out;
    }

    std::shared_ptr<FakeAccessibilityBackend> fake;
    std::shared_ptr<StaticDesktopApplications> desktop;
};

TEST_F(FrontmostApplicationTest, CurrentAppAndURLTable) {
    struct Case {
        const char* name;
        std::optional<std::string> frontName; // absent: no front application at all
        std::optional<std::string> fieldValue;
        Kevolax::CurrentAppAndURL expected;
    };
    // The Safari row expects no address: neither text field of the desktop carries the description
    // looked for under that name. The last row has a field with a value, but its lower-case name
    // matches no browser.
    const Case cases[] = {
        {"no front application", std::nullopt, "x", {}},
        {"chrome, address without scheme",
         "Google Chrome",
         "example.test/a",
         {"Google Chrome", "https://example.test/a"}},
        {"safari, http address unchanged", "Safari", "http://example.test/", {"Safari", std::nullopt}},
        {"chromium, https address unchanged",
         "Chromium",
         "https://example.test/b",
         {"Chromium", "https://example.test/b"}},
        {"browser names compare case-sensitively", "google chrome", "example.test", {"google chrome", {}}},
    };
    // The rows share one desktop without a new SetUp. That works because each row sets the front
    // application and the field's value itself, so nothing from the row before remains.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.frontName)
            front(c.frontName);
        else
            desktop->front.reset();
        if (c.fieldValue)
            fake->set("address", "AXValue", *c.fieldValue);
        EXPECT_EQ(Kevolax::getCurrentAppAndURL(*environment), c.expected);
    }
}

// The field described "Address and Search Bar" is still in the window with its own value. Getting
// the text of "search" instead shows that the description looked for depends on the application's
// name. The http address comes back without a change.
TEST_F(FrontmostApplicationTest, SafariFieldIsFoundByItsOwnDescription) {
    front("Safari");
    fake->set("search", "AXDescription", "Smart Search Field");
    fake->set("search", "AXValue", "http://example.test/");
    EXPECT_EQ(Kevolax::getCurrentAppAndURL(*environment),
              (Kevolax::CurrentAppAndURL{"Safari", "http://example.test/"}));
}

// The window of pid 5 still holds a readable address field, so an absent address alone would not
// show that the tree was left alone; the read counter does.
TEST_F(FrontmostApplicationTest, OtherApplicationsKeepTheirTreeUntouched) {
    front("Text Editor");
    // Clears the counters so that the zero expected below covers the call under test and nothing
    // earlier.
    fake->resetCounters();
    EXPECT_EQ(Kevolax::getCurrentAppAndURL(*environment),
              (Kevolax::CurrentAppAndURL{"Text Editor", std::nullopt}));
    EXPECT_EQ(fake->totalLiveReads(), 0u);
}

// Breaks the path to the address at one place per row: the focused window, the field's value, the
// field's description, the application itself. The name must survive each break, since it comes
// from the workspace and not from the tree.
TEST_F(FrontmostApplicationTest, AddressFieldFailuresGiveTheNameOnly) {
    struct Case {
        const char* name;
        std::function<void(FrontmostApplicationTest&)> arrange;
    };
    const Case cases[] = {
        {"no focused window",
         [](auto& t) { t.fake->fail("app", "AXFocusedWindow", platform::AxError::noValue); }},
        {"focused window read fails",
         [](auto& t) { t.fake->fail("app", "AXFocusedWindow", platform::AxError::cannotComplete); }},
        {"field without value",
         [](auto& t) { t.fake->fail("address", "AXValue", platform::AxError::noValue); }},
        {"no matching field", [](auto& t) { t.fake->set("address", "AXDescription", "Location"); }},
        {"application terminated",
         [](auto& t) {
             // The tree of pid 5 remains readable in this row, so the missing address follows from
             // the terminated flag.
             t.desktop->front = RunningApplication{5, "Google Chrome", std::nullopt, true};
         }},
    };
    for (const auto& c : cases) {
        // Injected failures stay in the fake, so without a new desktop the second row would still
        // run with the first row's broken window.
        SetUp();
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        EXPECT_EQ(Kevolax::getCurrentAppAndURL(*environment),
                  (Kevolax::CurrentAppAndURL{"Google Chrome", std::nullopt}));
    }
}

TEST_F(FrontmostApplicationTest, FrontWindowAndApplicationLists) {
    auto window = Kevolax::getFrontmostAppWindow(*environment);
    ASSERT_TRUE(window);
    EXPECT_EQ(fake->idOf(window->node()), "window");
    // Pid 6 is running but has no name, so four applications give three names.
    EXPECT_EQ(Kevolax::getCurrentApplications(*environment),
              (std::vector<std::string>{"Google Chrome", "Notifications", "Second"}));

    auto nc = runningApplication(*environment, "com.apple.UserNotificationCenter");
    ASSERT_TRUE(nc);
    EXPECT_EQ(nc->pid, 7); // the first of two with that identifier
    // The same identifier in lower case finds nothing: bundle identifiers are compared exactly.
    EXPECT_FALSE(runningApplication(*environment, "com.apple.usernotificationcenter"));
    EXPECT_FALSE(runningApplication(*environment, ""));

    // The applications are still running at this point; without one in front there is no window to
    // search, and the result is an empty list and not an error.
    desktop->front.reset();
    EXPECT_FALSE(Kevolax::getFrontmostAppWindow(*environment));
    EXPECT_TRUE(Kevolax::getSelectedTabs(*environment).empty());
    EXPECT_TRUE(Kevolax::getAllElementsByRole(*environment, Role::button).empty());
}

// Two children come before the expected window: a menu bar, and a node marked AXWindow whose role
// read fails. An element whose role can't be read must not be taken for a window.
TEST_F(FrontmostApplicationTest, NotificationCenterWindowIsItsFirstWindow) {
    auto window = Kevolax::getUserNotificationCenterWindow(*environment);
    ASSERT_TRUE(window);
    EXPECT_EQ(fake->idOf(window->node()), "ncWindow"); // the unreadable role is skipped

    // Index 2 is pid 7. Pid 8 has the same identifier but no tree in the desktop, so it can't
    // supply a window in its place.
    desktop->running[2].terminated = true;
    EXPECT_FALSE(Kevolax::getUserNotificationCenterWindow(*environment));
}

// buttonTab lies one level above the radio tabs and would come first in a single breadth-first
// pass; its last place shows that the kinds are grouped. Its role description is "Tab" with a
// capital and still counts.
TEST_F(FrontmostApplicationTest, SelectedTabsRadioTabsFirst) {
    // Selected: AXSelected true, or AXValue 1, "1" or a text containing "selected" (case-sensitive).
    // tab1 (false, 0), tab5 ("Selected"), tab7 (unreadable) and the radio button that is no tab are not.
    EXPECT_EQ(ids(Kevolax::getSelectedTabs(*environment)),
              (std::vector<std::string>{"tab2", "tab3", "tab4", "tab6", "buttonTab"}));
}

TEST_F(FrontmostApplicationTest, ElementsByRoleKeepExcludedSubtreesOut) {
    EXPECT_EQ(ids(Kevolax::getAllElementsByRole(*environment, Role::button)),
              (std::vector<std::string>{"buttonTab", "row"}));
    // row is the button inside the list, so excluding lists removes it, while buttonTab sits
    // directly under the window and stays.
    EXPECT_EQ(ids(Kevolax::getAllElementsByRole(*environment, Role::button, {Role::list})),
              (std::vector<std::string>{"buttonTab"}));
    // Both text fields lie below bar, which is a group, so excluding groups leaves none to find.
    EXPECT_EQ(ids(Kevolax::getAllElementsByRole(*environment, Role::textField, {Role::group})),
              (std::vector<std::string>{}));
}

// The whole window counts 1 + 3 + 2 + 8 + 1 = 15. Shrinking bar to zero width removes bar, search,
// inner and address, which leaves 11. Moving tabs to y 95 with height 10 puts its midpoint at y
// 100, on the window's lower edge; that is outside, so tabs and its eight children go and 6
// remain.
TEST_F(FrontmostApplicationTest, VisibleElementCountTable) {
    struct Case {
        const char* name;
        std::function<void(FrontmostApplicationTest&)> arrange;
        // Depth 0 is the window itself. Children are counted when their parent is expanded, so a
        // limit of 0 still counts the window's children.
        int64_t maxDepth;
        bool unlimited;
        int64_t expected;
    };
    // Inside the window: bar, buttonTab, tabs (depth 1); search, inner, tab1..tab7, radio (depth 2);
    // address (depth 3). The list has no frame, so neither it nor its row counts.
    const Case cases[] = {
        {"depth 0 counts the window's children", [](auto&) {}, 0, false, 1 + 3},
        {"depth 1", [](auto&) {}, 1, false, 1 + 3 + 2 + 8},
        {"unlimited", [](auto&) {}, 0, true, 1 + 3 + 2 + 8 + 1},
        {"window without frame counts 1",
         [](auto& t) { t.fake->fail("window", "AXFrame", platform::AxError::noValue); }, 5, true, 1},
        {"no front application", [](auto& t) { t.desktop->front.reset(); }, 5, true, 0},
        {"zero-width child is pruned with its subtree",
         [](auto& t) { t.fake->set("bar", "AXFrame", platform::Rect(0, 0, 0, 10)); }, 5, true, 1 + 2 + 8},
        {"child whose midpoint lies outside is pruned",
         [](auto& t) { t.fake->set("tabs", "AXFrame", platform::Rect(10, 95, 90, 10)); }, 5, true,
         1 + 2 + 2 + 1},
    };
    for (const auto& c : cases) {
        // Rows change frames and the front application, so each starts from a new desktop.
        SetUp();
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        EXPECT_EQ(countVisibleElementsInFocusedWindow(*environment, c.maxDepth, c.unlimited), c.expected);
    }
}

} // namespace
} // namespace kv::agent
