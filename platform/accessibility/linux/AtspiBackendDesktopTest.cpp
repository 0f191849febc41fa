#include "platform/accessibility/linux/AtspiBackend.h"

#include "platform/accessibility/linux/X11WindowStack.h"

#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <sstream>
#include <thread>
#include <utility>

#include <signal.h>

namespace kv::platform {
namespace {

namespace texts = kv::fixture::texts;
using kv::test::FixtureApp;
using kv::test::FixtureProcess;

// Waits for a condition that the other process fulfils asynchronously.
using kv::test::eventually;

struct Found {
    NodeHandle node;
    Rect frame;
};

// The first node (pre-order) with this role whose title, description or value is text.
std::optional<Found> findNode(AccessibilityBackend& ax, const NodeHandle& root, const std::string& role,
                              const std::string& text) {
    PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXTitle", "AXDescription", "AXValue", "AXFrame"};
    auto nodes = ax.prefetchSubtree(root, spec);
    if (!nodes)
        return std::nullopt;
    for (const auto& n : *nodes) {
        auto r = n.find("AXRole");
        if (!*r || **r != AxValue(role))
            continue;
        for (const char* key : {"AXTitle", "AXDescription", "AXValue"}) {
            auto v = n.find(key);
            if (*v && **v == AxValue(text)) {
                auto f = n.find("AXFrame");
                return Found{n.node, *f && (*f)->is<Rect>() ? *(*f)->as<Rect>() : Rect()};
            }
        }
    }
    return std::nullopt;
}

class AtspiBackendDesktopTest : public ::testing::TestWithParam<FixtureApp> {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        if (!std::filesystem::exists(kv::test::fixtureProgram(GetParam())))
            FAIL() << "fixture " << kv::test::toString(GetParam()) << " not built";
        auto created = AtspiBackend::create();
        ASSERT_TRUE(created.has_value());
        ax = std::move(*created);
        fixture = FixtureProcess::startFixture(GetParam());
        window = fixture->waitForWindow(texts::windowTitle);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(eventually([&] { return bool(ax->application(fixture->pid())); }));
        app = *ax->application(fixture->pid());
    }

    std::optional<Found> find(const std::string& role, const std::string& text) {
        std::optional<Found> found;
        eventually([&] { return bool(found = findNode(*ax, app, role, text)); });
        return found;
    }

    std::unique_ptr<AtspiBackend> ax;
    std::unique_ptr<FixtureProcess> fixture;
    unsigned long window = 0;
    NodeHandle app;
};

TEST_P(AtspiBackendDesktopTest, WindowAndButtonMapToAxNames) {
    KV_REQUIRE_DESKTOP();
    auto win = find("AXWindow", texts::windowTitle);
    ASSERT_TRUE(win);
    EXPECT_EQ(*ax->attribute(win->node, "AXRoleDescription"), AxValue("standard window"));
    auto button = find("AXButton", texts::pressMe);
    ASSERT_TRUE(button);
    EXPECT_EQ(*ax->attribute(button->node, "AXTitle"), AxValue(texts::pressMe));
    EXPECT_EQ(*ax->attribute(button->node, "AXRoleDescription"), AxValue("button"));
    EXPECT_EQ(ax->attribute(button->node, "AXDescription").error(),
              AxError::noValue); // the name is the title
    auto actions = ax->actionNames(button->node);
    ASSERT_TRUE(actions);
    EXPECT_NE(std::find(actions->begin(), actions->end(), "AXPress"), actions->end());
    EXPECT_EQ(*ax->pid(button->node), fixture->pid());
    auto roleOfApp = ax->attribute(app, "AXRole");
    EXPECT_EQ(*roleOfApp, AxValue("AXApplication"));
}

TEST_P(AtspiBackendDesktopTest, FramesFollowTheX11WindowWhenMoved) {
    KV_REQUIRE_DESKTOP();
    auto button = find("AXButton", texts::pressMe);
    ASSERT_TRUE(button);
    auto before = kv::test::x11WindowFrame(window);
    ASSERT_TRUE(before);
    // A live read first, so that the window's origin is known before it moves.
    ASSERT_TRUE(ax->attribute(button->node, "AXFrame"));
    kv::test::x11MoveWindow(window, 200, 150);
    ASSERT_TRUE(eventually([&] {
        auto f = kv::test::x11WindowFrame(window);
        return f && (f->x != before->x || f->y != before->y);
    }));
    auto after = kv::test::x11WindowFrame(window);
    if (GetParam() == FixtureApp::gtk4) {
        // Window-relative extents do not change with the move: the origin kept from before must be
        // dropped by the time the X server has the window in its new place.
        auto first = ax->attribute(button->node, "AXFrame");
        ASSERT_TRUE(first && first->is<Rect>());
        EXPECT_EQ(first->as<Rect>()->origin.x - button->frame.origin.x, after->x - before->x);
        EXPECT_EQ(first->as<Rect>()->origin.y - button->frame.origin.y, after->y - before->y);
    }
    Rect moved;
    ASSERT_TRUE(eventually([&] {
        auto f = ax->attribute(button->node, "AXFrame");
        if (!f || !f->is<Rect>())
            return false;
        moved = *f->as<Rect>();
        return moved.origin.x - button->frame.origin.x == after->x - before->x &&
               moved.origin.y - button->frame.origin.y == after->y - before->y;
    })) << "before "
        << toString(button->frame) << " window " << before->x << "," << before->y << " after "
        << toString(moved) << " window " << after->x << "," << after->y;
    // The frame lies inside the window's client area.
    Rect client(after->x, after->y, after->width, after->height);
    EXPECT_TRUE(client.contains(moved)) << toString(moved) << " in " << toString(client);
    // The window's own frame holds the X11 client area (with the title bar when the toolkit counts it).
    auto win = find("AXWindow", texts::windowTitle);
    ASSERT_TRUE(win);
    auto winFrame = ax->attribute(win->node, "AXFrame");
    ASSERT_TRUE(winFrame && winFrame->is<Rect>());
    EXPECT_TRUE(winFrame->as<Rect>()->insetBy(-1, -1).contains(client)) << toString(*winFrame->as<Rect>());
}

TEST_P(AtspiBackendDesktopTest, PressChangesTheLabel) {
    KV_REQUIRE_DESKTOP();
    auto button = find("AXButton", texts::pressMe);
    ASSERT_TRUE(button);
    ASSERT_TRUE(ax->performAction(button->node, "AXPress"));
    EXPECT_TRUE(fixture->waitForEvent({{"event", "label"}, {"text", "Pressed 1 times"}}));
    EXPECT_TRUE(find("AXStaticText", "Pressed 1 times"));
    EXPECT_EQ(ax->performAction(button->node, "AXCancel").error(), AxError::actionUnsupported);
}

TEST_P(AtspiBackendDesktopTest, ValueWriteReadsBackAndSecretsStayInside) {
    KV_REQUIRE_DESKTOP();
    std::optional<Found> entry;
    ASSERT_TRUE(eventually([&] {
        PrefetchSpec spec;
        spec.attributes = {"AXRole", "AXPlaceholderValue"};
        auto nodes = ax->prefetchSubtree(app, spec);
        if (!nodes)
            return false;
        for (const auto& n : *nodes)
            if (*n.find("AXRole") && **n.find("AXRole") == AxValue("AXTextField") &&
                *n.find("AXPlaceholderValue") && **n.find("AXPlaceholderValue") == AxValue(texts::typeHere))
                entry = Found{n.node, {}};
        return bool(entry);
    }));
    EXPECT_EQ(ax->isSettable(entry->node, "AXValue"), AxResult<bool>(true));
    ASSERT_TRUE(ax->setAttribute(entry->node, "AXValue", AxValue("Hi! é")));
    EXPECT_TRUE(eventually(
        [&] { return ax->attribute(entry->node, "AXValue") == AxResult<AxValue>(AxValue("Hi! é")); }));
    EXPECT_EQ(ax->setAttribute(entry->node, "AXValue", AxValue(3.0)).error(), AxError::illegalArgument);

    // The password field: typed text goes in, but its value never comes out.
    PrefetchSpec spec;
    spec.attributes = {"AXSubrole", "AXValue"};
    auto nodes = ax->prefetchSubtree(app, spec);
    ASSERT_TRUE(nodes);
    int secure = 0;
    for (const auto& n : *nodes) {
        if (*n.find("AXSubrole") && **n.find("AXSubrole") == AxValue("AXSecureTextField")) {
            ++secure;
            ASSERT_TRUE(ax->setAttribute(n.node, "AXValue", AxValue("hunter2")));
            EXPECT_EQ(ax->attribute(n.node, "AXValue").error(), AxError::noValue);
            EXPECT_EQ(n.find("AXValue")->error(), AxError::noValue);
        }
    }
    EXPECT_EQ(secure, 1);
}

TEST_P(AtspiBackendDesktopTest, FocusFollowsGrabFocus) {
    KV_REQUIRE_DESKTOP();
    auto button = find("AXButton", texts::pressMe);
    ASSERT_TRUE(button);
    auto grab = ax->setAttribute(button->node, "AXFocused", AxValue(true));
    if (GetParam() == FixtureApp::gtk4) {
        // GTK 4 refuses Component.GrabFocus by design; the refusal must come back as an error, never as
        // a success that moved nothing.
        ASSERT_FALSE(grab.has_value());
        EXPECT_EQ(grab.error(), AxError::cannotComplete);
        EXPECT_EQ(*ax->attribute(button->node, "AXFocused"), AxValue(false));
        return;
    }
    ASSERT_TRUE(grab) << toString(grab.error());
    EXPECT_TRUE(eventually(
        [&] { return ax->focusedElement(NodeHandle::systemWide()) == AxResult<NodeHandle>(button->node); }));
    EXPECT_EQ(*ax->attribute(NodeHandle::systemWide(), "AXFocusedUIElement"), AxValue(button->node));
    EXPECT_EQ(*ax->attribute(button->node, "AXFocused"), AxValue(true));
}

TEST_P(AtspiBackendDesktopTest, HitTestFindsTheOverlayAboveTheCoveredButton) {
    KV_REQUIRE_DESKTOP();
    auto covered = find("AXButton", texts::coveredButton);
    ASSERT_TRUE(covered);
    auto button = find("AXButton", texts::pressMe);
    ASSERT_TRUE(button);
    Point c = covered->frame.center();
    AxResult<NodeHandle> hit = std::unexpected(AxError::noValue);
    ASSERT_TRUE(eventually([&] {
        hit = ax->elementAtPosition(NodeHandle::systemWide(), float(c.x), float(c.y));
        if (!hit)
            return false;
        auto v = ax->attribute(*hit, "AXValue");
        return v && *v == AxValue(texts::overlayText);
    })) << (hit ? ax->debugDescription(*hit) : toString(hit.error()));

    // Not covered: the button itself, or its label inside it.
    Point b = button->frame.center();
    auto direct = ax->elementAtPosition(NodeHandle::systemWide(), float(b.x), float(b.y));
    ASSERT_TRUE(direct);
    if (*direct != button->node) {
        auto parent = ax->attribute(*direct, "AXParent");
        ASSERT_TRUE(parent);
        EXPECT_EQ(*parent, AxValue(button->node));
    }
}

TEST_P(AtspiBackendDesktopTest, HandlesToOneNodeAreEqual) {
    KV_REQUIRE_DESKTOP();
    auto button = find("AXButton", texts::pressMe);
    ASSERT_TRUE(button);
    auto again = find("AXButton", texts::pressMe);
    ASSERT_TRUE(again);
    EXPECT_EQ(button->node, again->node);
    auto parent = ax->attribute(button->node, "AXParent");
    ASSERT_TRUE(parent && parent->is<NodeHandle>());
    auto children = ax->attribute(*parent->as<NodeHandle>(), "AXChildren");
    ASSERT_TRUE(children);
    auto list = children->nodes();
    EXPECT_NE(std::find(list.begin(), list.end(), button->node), list.end());
}

TEST_P(AtspiBackendDesktopTest, DeadApplicationReadsInvalidElement) {
    KV_REQUIRE_DESKTOP();
    auto button = find("AXButton", texts::pressMe);
    ASSERT_TRUE(button);
    fixture->stop();
    EXPECT_TRUE(eventually([&] {
        auto r = ax->attribute(button->node, "AXRole");
        return !r && r.error() == AxError::invalidElement;
    }));
    auto children = ax->attribute(app, "AXChildren");
    EXPECT_FALSE(children.has_value());
}

// A process that holds a second connection to the accessibility bus serving no tree is found by the
// registry entry that serves its windows: when the connection registered too, ahead of the toolkit's
// entry, and when the backend has read from it before (a handle of that bus came its way). The next
// look takes the same entry.
class AtspiBackendApplicationDesktopTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AtspiBackendApplicationDesktopTest, AProcessWithTwoConnectionsIsFoundByTheOneServingItsTree) {
    KV_REQUIRE_DESKTOP();
    auto created = AtspiBackend::create();
    ASSERT_TRUE(created.has_value());
    auto ax = std::move(*created);
    auto fixture = FixtureProcess::startFixture(FixtureApp::gtk3, {.arguments = {GetParam()}});
    ASSERT_TRUE(fixture);
    ASSERT_NE(fixture->waitForWindow(texts::windowTitle), 0u);
    auto second = fixture->waitForEvent({{"event", "second-connection"}});
    ASSERT_TRUE(second);
    const NodeHandle secondRoot(second->value("bus", ""), "/org/a11y/atspi/accessible/root");
    EXPECT_EQ(ax->pid(secondRoot), fixture->pid());
    std::optional<Found> window;
    EXPECT_TRUE(eventually([&] {
        auto app = ax->application(fixture->pid());
        return app && (window = findNode(*ax, *app, "AXWindow", texts::windowTitle));
    })) << "the application read through its registry entry has no window";
    auto again = ax->application(fixture->pid());
    ASSERT_TRUE(again);
    EXPECT_NE(again->bus(), secondRoot.bus());
    EXPECT_TRUE(findNode(*ax, *again, "AXButton", texts::pressMe));
}

INSTANTIATE_TEST_SUITE_P(SecondConnection, AtspiBackendApplicationDesktopTest,
                         ::testing::Values("--second-accessibility-entry",
                                           "--second-accessibility-connection"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "RegisteredAheadOfTheToolkit"
                                                                : "UnregisteredButReadFrom");
                         });

// The null handle names nothing: every read of it is refused, one at a time or together, and no
// call goes out for it.
TEST_P(AtspiBackendDesktopTest, TheNullHandleReadsIllegalArgument) {
    KV_REQUIRE_DESKTOP();
    const std::vector<std::string> names{"AXRole", "AXFrame"};
    auto one = ax->attribute(NodeHandle(), "AXRole");
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error(), AxError::illegalArgument);
    for (const auto& read : ax->attributes(NodeHandle(), names)) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), AxError::illegalArgument);
    }
}

TEST_P(AtspiBackendDesktopTest, SelectingATabThroughItsParent) {
    KV_REQUIRE_DESKTOP();
    // The tabs, in order, under the tab group (GTK 4 names every tab "Tab" and puts its text in a label).
    std::vector<NodeHandle> tabs;
    ASSERT_TRUE(eventually([&] {
        PrefetchSpec spec;
        spec.attributes = {"AXRole"};
        auto nodes = ax->prefetchSubtree(app, spec);
        if (nodes)
            for (const auto& n : *nodes)
                if (*n.find("AXRole") && **n.find("AXRole") == AxValue("AXTabGroup"))
                    tabs = n.children;
        return tabs.size() == texts::tabs.size();
    }));
    for (const auto& tab : tabs)
        EXPECT_EQ(ax->attribute(tab, "AXRoleDescription"), AxResult<AxValue>(AxValue("tab")));
    auto general = std::optional<Found>(Found{tabs[0], {}});
    auto advanced = std::optional<Found>(Found{tabs[1], {}});
    EXPECT_EQ(ax->isSettable(advanced->node, "AXSelected"), AxResult<bool>(true));
    EXPECT_EQ(ax->setAttribute(advanced->node, "AXSelected", AxValue("yes")).error(),
              AxError::illegalArgument);
    ASSERT_TRUE(ax->setAttribute(advanced->node, "AXSelected", AxValue(true)));
    EXPECT_TRUE(fixture->waitForEvent({{"event", "tab"}, {"tab", texts::tabs[1]}}));
    EXPECT_TRUE(eventually([&] {
        return ax->attribute(advanced->node, "AXSelected") == AxResult<AxValue>(AxValue(true)) &&
               ax->attribute(general->node, "AXSelected") == AxResult<AxValue>(AxValue(false));
    }));
    // Not selectable: a button.
    auto button = find("AXButton", texts::pressMe);
    ASSERT_TRUE(button);
    EXPECT_EQ(ax->isSettable(button->node, "AXSelected"), AxResult<bool>(false));
    EXPECT_EQ(ax->setAttribute(button->node, "AXSelected", AxValue(true)).error(),
              AxError::attributeUnsupported);
}

TEST_P(AtspiBackendDesktopTest, RaiseActivatesTheWindowThroughTheWindowManager) {
    KV_REQUIRE_DESKTOP();
    auto win = find("AXWindow", texts::windowTitle);
    ASSERT_TRUE(win);
    auto actions = ax->actionNames(win->node);
    ASSERT_TRUE(actions);
    EXPECT_NE(std::find(actions->begin(), actions->end(), "AXRaise"), actions->end());
    // A second fixture window takes the focus from ours.
    auto other = FixtureProcess::startFixture(GetParam());
    auto otherWindow = other->waitForWindow(texts::windowTitle);
    ASSERT_NE(otherWindow, 0u);
    X11WindowStack x11;
    ASSERT_TRUE(x11.activate(otherWindow));
    ASSERT_TRUE(eventually([&] { return x11.activeWindow() == otherWindow; }));
    ASSERT_TRUE(ax->performAction(win->node, "AXRaise"));
    EXPECT_TRUE(eventually([&] { return x11.activeWindow() == window; }))
        << "active " << x11.activeWindow() << ", ours " << window;
}

// One instantiation per toolkit, so every GTK 3 case runs before the GTK 4 ones.
// One line per node, pre-order: depth, handle and the attributes of the walk.
std::string describeNode(int depth, const NodeHandle& node, const std::vector<std::string>& names,
                         const std::vector<AxResult<AxValue>>& values) {
    std::ostringstream line;
    line << depth << " " << node;
    for (std::size_t i = 0; i < names.size(); ++i) {
        line << " " << names[i] << "=";
        if (values[i])
            line << *values[i];
        else
            line << values[i].error();
    }
    return line.str();
}

void walkLive(AccessibilityBackend& ax, const NodeHandle& node, int depth,
              const std::vector<std::string>& names, std::vector<std::string>& out) {
    out.push_back(describeNode(depth, node, names, ax.attributes(node, names)));
    auto children = ax.attribute(node, "AXChildren");
    if (!children)
        return;
    for (const auto& child : children->nodes())
        walkLive(ax, child, depth + 1, names, out);
}

// The bulk read and a node-by-node walk see the same tree with the same values, tables that make their
// cells on demand included; so does the bulk read right after, which the tree mirror serves (the cells,
// kept out of the application's cache, are each the root of a subtree read from the mirror).
TEST_P(AtspiBackendDesktopTest, BulkSnapshotEqualsALiveWalk) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(find("AXStaticText", texts::lateLabel)); // the tree no longer changes
    const std::vector<std::string> names = {"AXRole",        "AXSubrole", "AXTitle",
                                            "AXDescription", "AXValue",   "AXFrame"};
    PrefetchSpec spec;
    spec.attributes = names;
    auto read = [&] {
        std::vector<std::string> bulk;
        auto snapshot = ax->prefetchSubtree(app, spec);
        if (!snapshot)
            return bulk;
        for (const auto& n : *snapshot) {
            std::vector<AxResult<AxValue>> values;
            for (const auto& [name, value] : n.attributes)
                values.push_back(value);
            bulk.push_back(describeNode(n.depth, n.node, names, values));
        }
        return bulk;
    };
    const std::vector<std::string> first = read();
    const std::vector<std::string> again = read();
    std::vector<std::string> live;
    walkLive(*ax, app, 0, names, live);
    for (const auto* bulk : {&first, &again}) {
        const char* which = bulk == &first ? "first read" : "read again";
        ASSERT_EQ(bulk->size(), live.size()) << which;
        for (std::size_t i = 0; i < bulk->size(); ++i)
            ASSERT_EQ((*bulk)[i], live[i]) << which << ", node " << i;
        if (GetParam() == FixtureApp::gtk3) {
            // The table's cells are there, with their text.
            for (const auto& row : texts::fruitRows)
                for (const char* cell : row)
                    EXPECT_TRUE(std::any_of(bulk->begin(), bulk->end(),
                                            [&](const std::string& line) {
                                                return line.find("AXDescription=\"" + std::string(cell) +
                                                                 "\"") != std::string::npos;
                                            }))
                        << which << ": " << cell;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gtk3, AtspiBackendDesktopTest, ::testing::Values(FixtureApp::gtk3),
                         [](const auto& info) { return std::string(kv::test::toString(info.param)); });
INSTANTIATE_TEST_SUITE_P(Gtk4, AtspiBackendDesktopTest, ::testing::Values(FixtureApp::gtk4),
                         [](const auto& info) { return std::string(kv::test::toString(info.param)); });

// GTK 3 menus are in the tree while closed, with their accelerators as key bindings.
TEST(AtspiBackendMenuDesktopTest, MenuItemShortcutReadsAsCommandCharacter) {
    KV_REQUIRE_DESKTOP();
    auto created = AtspiBackend::create();
    ASSERT_TRUE(created.has_value());
    auto& ax = **created;
    auto fixture = FixtureProcess::startFixture(FixtureApp::gtk3);
    ASSERT_NE(fixture->waitForWindow(texts::windowTitle), 0u);
    ASSERT_TRUE(eventually([&] { return bool(ax.application(fixture->pid())); }));
    auto app = *ax.application(fixture->pid());
    std::optional<Found> save;
    ASSERT_TRUE(eventually([&] { return bool(save = findNode(ax, app, "AXMenuItem", texts::saveItem)); }));
    EXPECT_EQ(ax.attribute(save->node, "AXMenuItemCmdChar"), AxResult<AxValue>(AxValue("S")));
    EXPECT_EQ(ax.attribute(save->node, "AXMenuItemCmdModifiers"), AxResult<AxValue>(AxValue(int64_t(0))));
    auto names = ax.attributeNames(save->node);
    ASSERT_TRUE(names);
    EXPECT_NE(std::find(names->begin(), names->end(), "AXMenuItemCmdChar"), names->end());
    // Other roles do not have the attribute at all.
    auto file = findNode(ax, app, "AXMenuBarItem", texts::fileMenu);
    ASSERT_TRUE(file);
    EXPECT_EQ(ax.attribute(file->node, "AXMenuItemCmdChar").error(), AxError::attributeUnsupported);
}

// The items of an open menu lie in a pop-up window of their own, whose window coordinates count from
// the pop-up: the bulk read gives them the screen frames a live read gives, the first time and when
// the tree mirror serves the read again.
TEST(AtspiBackendMenuDesktopTest, TheItemsOfAnOpenMenuHaveTheirLiveFramesInTheBulkRead) {
    KV_REQUIRE_DESKTOP();
    auto created = AtspiBackend::create();
    ASSERT_TRUE(created.has_value());
    auto& ax = **created;
    FixtureProcess fixture(kv::test::binaryDir() / "tests" / "fixtures" / "kv-fixture-workbench-gtk3",
                           FixtureProcess::Options{});
    ASSERT_TRUE(fixture.waitForEvent({{"event", "ready"}}));
    ASSERT_NE(fixture.waitForWindow("Workbench"), 0u);
    ASSERT_TRUE(eventually([&] { return bool(ax.application(fixture.pid())); }));
    const NodeHandle app = *ax.application(fixture.pid());
    std::optional<Found> file;
    ASSERT_TRUE(eventually([&] { return bool(file = findNode(ax, app, "AXMenuBarItem", "File")); }));
    ASSERT_TRUE(ax.performAction(file->node, "AXPress"));
    ASSERT_TRUE(fixture.waitForEvent({{"event", "menu-shown"}, {"widget", "File"}}));

    // Read from the window, as the agent reads the window in front.
    std::optional<Found> window;
    ASSERT_TRUE(eventually([&] { return bool(window = findNode(ax, app, "AXWindow", "Workbench")); }));
    PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXTitle", "AXFrame"};
    for (const char* read : {"first read", "read again"}) {
        SCOPED_TRACE(read);
        auto snapshot = ax.prefetchSubtree(window->node, spec);
        ASSERT_TRUE(snapshot);
        std::vector<std::string> items;
        for (const auto& n : *snapshot) {
            if (n.parentIndex < 0 || (*snapshot)[std::size_t(n.parentIndex)].node != file->node)
                continue;
            const AxResult<AxValue>* frame = n.find("AXFrame");
            ASSERT_TRUE(frame && *frame);
            const auto title = n.find("AXTitle");
            items.push_back(title && *title && (*title)->is<std::string>() ? *(*title)->as<std::string>()
                                                                           : "");
            EXPECT_EQ(**frame, *ax.attribute(n.node, "AXFrame")) << items.back();
        }
        EXPECT_EQ(items, (std::vector<std::string>{"New Window", "New Tab", "Save As…"}));
    }
}

// Keeps a process stopped (SIGSTOP) while it lives, so that it answers nothing; then lets it go on.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~StoppedProcess() { resume(); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    void resume() {
        if (pid_ > 0)
            ::kill(std::exchange(pid_, -1), SIGCONT);
    }

private:
    pid_t pid_;
};

class AtspiBackendCancellationDesktopTest : public ::testing::TestWithParam<FixtureApp> {};

// Calls to an application that stopped answering end as soon as the run's token is cancelled from
// another thread, with cancelled, instead of waiting out the messaging time-out; the backend then
// serves the next run as before, the replies the application sends late go nowhere, and what a
// cancelled call did not learn (the application's toolkit) is asked again, not remembered wrong.
TEST_P(AtspiBackendCancellationDesktopTest, CancellingTheRunEndsCallsToAHungApplication) {
    KV_REQUIRE_DESKTOP();
    std::mutex mutex;
    auto source = std::make_shared<CancellationSource>(); // the run in progress; guarded by mutex
    auto newRun = [&] {
        std::lock_guard lock(mutex);
        source = std::make_shared<CancellationSource>();
        return source;
    };
    auto runToken = [&] {
        std::lock_guard lock(mutex);
        return source->token();
    };
    auto created = AtspiBackend::create(BulkReads::cache, runToken);
    ASSERT_TRUE(created.has_value());
    auto& ax = **created;
    auto fixture = FixtureProcess::startFixture(GetParam());
    ASSERT_NE(fixture->waitForWindow(texts::windowTitle), 0u);
    ASSERT_TRUE(eventually([&] { return bool(ax.application(fixture->pid())); }));
    const NodeHandle app = *ax.application(fixture->pid());
    std::optional<Found> button;
    ASSERT_TRUE(eventually([&] { return bool(button = findNode(ax, app, "AXButton", texts::pressMe)); }));
    // A call that ignored the token would wait this long for the stopped application.
    constexpr auto kTimeout = std::chrono::seconds(120);
    ASSERT_TRUE(ax.setMessagingTimeout(app, float(kTimeout.count())));

    // Begun with a cancelled token, a call returns cancelled even from an application that answers.
    newRun()->cancel();
    EXPECT_EQ(ax.attribute(button->node, "AXTitle").error(), AxError::cancelled);
    newRun();
    EXPECT_EQ(ax.attribute(button->node, "AXTitle"), AxResult<AxValue>(AxValue(texts::pressMe)));

    const std::vector<std::string> names = {"AXRole", "AXTitle", "AXFrame"};
    const Point center = button->frame.center();
    // Each call returns whether every result it gave is cancelled.
    struct Case {
        const char* name;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"bulk walk",
         [&] {
             PrefetchSpec spec;
             spec.attributes = names;
             auto r = ax.prefetchSubtree(app, spec);
             return !r && r.error() == AxError::cancelled;
         }},
        {"one attribute",
         [&] {
             auto r = ax.attribute(button->node, "AXTitle");
             return !r && r.error() == AxError::cancelled;
         }},
        {"several attributes",
         [&] {
             auto rs = ax.attributes(button->node, names);
             return std::all_of(rs.begin(), rs.end(),
                                [](const auto& r) { return !r && r.error() == AxError::cancelled; });
         }},
        {"hit test",
         [&] {
             auto r = ax.elementAtPosition(NodeHandle::systemWide(), float(center.x), float(center.y));
             return !r && r.error() == AxError::cancelled;
         }},
        {"action",
         [&] {
             auto r = ax.performAction(button->node, "AXPress");
             return !r && r.error() == AxError::cancelled;
         }},
        {"focus in the application",
         [&] {
             auto r = ax.focusedElement(app);
             return !r && r.error() == AxError::cancelled;
         }},
    };
    // A second backend meets the application first while it is stopped: its first call, which asks
    // for the application's toolkit too, is cancelled.
    auto second = AtspiBackend::create(BulkReads::cache, runToken);
    ASSERT_TRUE(second.has_value());
    auto& fresh = **second;
    const Case firstCalls[] = {{"first call of a new backend", [&] {
                                    auto r = fresh.attribute(button->node, "AXFrame");
                                    return !r && r.error() == AxError::cancelled;
                                }}};
    StoppedProcess stopped(fixture->pid());
    for (const auto& list : {std::span<const Case>(cases), std::span<const Case>(firstCalls)})
        for (const auto& c : list) {
            auto run = newRun();
            bool cancelled = false;
            std::chrono::steady_clock::duration took{};
            std::thread caller([&] {
                const auto start = std::chrono::steady_clock::now();
                cancelled = c.call();
                took = std::chrono::steady_clock::now() - start;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let the call reach its wait
            run->cancel();
            caller.join();
            EXPECT_TRUE(cancelled) << c.name;
            EXPECT_LT(took, kTimeout / 4) << c.name;
        }

    // The application answers again: the next run reads it, whatever it still sends for the calls
    // given up.
    stopped.resume();
    newRun();
    EXPECT_TRUE(eventually(
        [&] { return ax.attribute(button->node, "AXTitle") == AxResult<AxValue>(AxValue(texts::pressMe)); }));
    auto again = findNode(ax, app, "AXButton", texts::pressMe);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->node, button->node);
    // The second backend places the button where the first does (GTK 4 frames are window-relative).
    EXPECT_EQ(fresh.attribute(button->node, "AXFrame"), ax.attribute(button->node, "AXFrame"));
}

INSTANTIATE_TEST_SUITE_P(Gtk3, AtspiBackendCancellationDesktopTest, ::testing::Values(FixtureApp::gtk3),
                         [](const auto& info) { return std::string(kv::test::toString(info.param)); });
INSTANTIATE_TEST_SUITE_P(Gtk4, AtspiBackendCancellationDesktopTest, ::testing::Values(FixtureApp::gtk4),
                         [](const auto& info) { return std::string(kv::test::toString(info.param)); });

} // namespace
} // namespace kv::platform
