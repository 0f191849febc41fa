// The fixture applications seen through the real accessibility bus (libatspi, used directly): their
// known tree, the frames each toolkit reports, pressing a button through its accessible action, and the
// overlay window over "Covered Button". Other desktop tests rely on all of these.
//
// GTK 3 reports screen coordinates. GTK 4.8 reports window-relative ones even when asked for screen
// coordinates (and logs "Screen coordinates not supported"); its frames do not follow a moved window.

#include "platform/core/GObjectPtr.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Desktop.h"
#include "tests/support/FixtureProcess.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kv::platform::adoptGObject;
using kv::platform::GObjectPtr;
using kv::test::FixtureApp;
using kv::test::FixtureProcess;
using kv::test::X11Frame;
namespace texts = kv::fixture::texts;
using namespace std::chrono_literals;

using Accessible = GObjectPtr<AtspiAccessible>;

// --- small libatspi helpers (this test is their only user; the platform layer has its own backend) ---

std::string takeString(gchar* text) {
    // Takes over a string the caller must free, as the libatspi getters hand out. A null result,
    // which those getters give when a call fails, becomes an empty string, so the helpers below
    // report a failed query the same way as an empty text.
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// The function-local static makes atspi_init run once per process, although startFixture calls
// this for each test.
void initAtspi() {
    static const bool done = [] {
        atspi_init();
        return true;
    }();
    (void)done;
}

std::string nameOf(AtspiAccessible* node) {
    return takeString(atspi_accessible_get_name(node, nullptr));
}
std::string roleOf(AtspiAccessible* node) {
    return takeString(atspi_accessible_get_role_name(node, nullptr));
}
std::string descriptionOf(AtspiAccessible* node) {
    return takeString(atspi_accessible_get_description(node, nullptr));
}

// Gives an empty string both when the node reports no attributes and when the key is absent, so a
// caller comparing with a non-empty text needs no separate check.
std::string attributeOf(AtspiAccessible* node, const char* key) {
    GHashTable* attributes = atspi_accessible_get_attributes(node, nullptr);
    if (!attributes)
        return "";
    // The looked-up string belongs to the table, so it is copied before the unref below can free
    // it.
    auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, key));
    std::string result = value ? value : "";
    g_hash_table_unref(attributes);
    return result;
}

// Each child is a separate call on the bus. A failed count does not enter the loop, and a child
// that cannot be fetched is skipped, so positions in the result may differ from the node's own
// child indices.
std::vector<Accessible> childrenOf(AtspiAccessible* node) {
    std::vector<Accessible> children;
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i)
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr))
            children.push_back(adoptGObject(child));
    return children;
}

// The application object of process `pid`, once it has registered with the bus.
Accessible findApplication(pid_t pid, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The list of applications is read afresh in each round, because a fixture registers some time
    // after its process starts. The check comes after the body, so even a zero timeout gets one
    // look.
    do {
        Accessible desktop = adoptGObject(atspi_get_desktop(0));
        for (Accessible& app : childrenOf(desktop.get()))
            if (pid_t(atspi_accessible_get_process_id(app.get(), nullptr)) == pid)
                return std::move(app);
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return nullptr;
}

// Looks once, and only at the application's direct children, which are its top-level windows. The
// first exact name match wins; a caller that expects the window to appear later has to poll.
Accessible findWindow(AtspiAccessible* app, const std::string& title) {
    for (Accessible& window : childrenOf(app))
        if (nameOf(window.get()) == title)
            return std::move(window);
    return nullptr;
}

// Role and name are read once during the walk and do not follow later changes in the application;
// the handle holds its own reference and can still be queried.
struct Node {
    Accessible handle;
    std::string role;
    std::string name;
};

// Breadth first, so the controls come before the 200 list rows.
std::vector<Node> walk(AtspiAccessible* root, std::size_t maxNodes = 3000) {
    std::vector<Node> nodes;
    std::deque<Accessible> queue;
    // The root is only borrowed from the caller, while an Accessible gives up a reference when it
    // is destroyed, so the queue needs one of its own.
    queue.push_back(adoptGObject(static_cast<AtspiAccessible*>(g_object_ref(root))));
    // The limit counts nodes already taken out of the queue. Whatever still waits in the queue at
    // that point is dropped, so a larger tree comes back cut off at its deepest or last nodes.
    while (!queue.empty() && nodes.size() < maxNodes) {
        Accessible node = std::move(queue.front());
        queue.pop_front();
        for (Accessible& child : childrenOf(node.get()))
            queue.push_back(std::move(child));
        // Both strings are read before the push below moves the handle away.
        std::string role = roleOf(node.get());
        std::string name = nameOf(node.get());
        nodes.push_back({std::move(node), std::move(role), std::move(name)});
    }
    return nodes;
}

// Reads the whole tree through walk before comparing, so each call costs many bus calls. Among
// several matches the one nearest the root wins, and null means there was no match within walk's
// node limit.
Accessible findNode(AtspiAccessible* root, const std::string& role, const std::string& name) {
    for (Node& node : walk(root))
        if (node.role == role && node.name == name)
            return std::move(node.handle);
    return nullptr;
}

// Asks for screen coordinates whatever the toolkit, so the result must be read according to the
// case's Reported value. Empty when the node has no Component interface or the query fails.
std::optional<X11Frame> extentsOf(AtspiAccessible* node) {
    AtspiComponent* component = atspi_accessible_get_component_iface(node);
    if (!component)
        return std::nullopt;
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (!rect)
        return std::nullopt;
    X11Frame frame{rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
    return frame;
}

// Actions are looked up by name because their index depends on the toolkit. True means only that
// the call was accepted; the tests wait for the fixture's logged event to learn that it took
// effect.
bool doAction(AtspiAccessible* node, const std::string& actionName) {
    AtspiAction* action = atspi_accessible_get_action_iface(node);
    if (!action)
        return false;
    bool done = false;
    const int count = atspi_action_get_n_actions(action, nullptr);
    for (int i = 0; i < count && !done; ++i)
        if (takeString(atspi_action_get_action_name(action, i, nullptr)) == actionName)
            done = atspi_action_do_action(action, i, nullptr);
    g_object_unref(action);
    return done;
}

// Shared edges count as inside. With outer (0,0 100x50), inner (80,30 20x20) ends at 100 and 50
// and is contained; moved to x = 81 it ends at 101 and is not.
bool contains(const X11Frame& outer, const X11Frame& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

X11Frame shifted(X11Frame frame, int dx, int dy) {
    frame.x += dx;
    frame.y += dy;
    return frame;
}

std::string text(const X11Frame& f) {
    return "(" + std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x" +
           std::to_string(f.height) + ")";
}

// How a toolkit reports Component extents asked for in screen coordinates.
enum class Reported { screen, windowRelative };

struct ToolkitCase {
    const char* label;
    FixtureApp app;
    Reported coordinates;
    const char* menuRole; // of "File" in the menu bar
};

// A toolkit added here runs through every test below by way of the instantiation at the end, so
// its label, coordinate kind and menu role must all be right.
constexpr ToolkitCase toolkits[] = {
    {"gtk3", FixtureApp::gtk3, Reported::screen, "menu"},
    {"gtk4", FixtureApp::gtk4, Reported::windowRelative, "menu item"},
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in its
// messages, in place of a dump of the struct's bytes.
void PrintTo(const ToolkitCase& c, std::ostream* out) {
    *out << c.label;
}

// The label becomes the last part of the test name, as in
// "Toolkits/FixtureAccessibility.KnownTreeHasEveryNamedWidget/gtk3", so labels must be unique and
// use only letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<ToolkitCase>& info) {
    return info.param.label;
}

// A running fixture with its application and main window found on the accessibility bus.
struct RunningFixture {
    // Declared first and so destroyed last: the accessible handles below are released before the
    // process object goes.
    std::unique_ptr<FixtureProcess> process;
    Accessible app;
    Accessible window;
    unsigned long xWindow = 0;

    // The frame of a node in screen coordinates, undoing the window-relative report of GTK 4.
    std::optional<X11Frame> screenFrame(AtspiAccessible* node, Reported coordinates) const {
        auto frame = extentsOf(node);
        // The origin is read at each call, so the result is right after a move too. With the
        // window at (100,80), a window-relative (12,30) becomes (112,110). A missing window gives
        // no frame even for a toolkit that reports screen coordinates.
        auto origin = kv::test::x11WindowFrame(xWindow);
        if (!frame || !origin)
            return std::nullopt;
        return coordinates == Reported::screen ? *frame : shifted(*frame, origin->x, origin->y);
    }
};

// Waits for the X11 window first and then for the application on the bus. Nothing is asserted
// here: a step that fails leaves its field null or zero, and each test must check the fields it
// uses.
RunningFixture startFixture(FixtureApp app) {
    initAtspi();
    RunningFixture running;
    running.process = FixtureProcess::startFixture(app);
    running.xWindow = running.process->waitForWindow(texts::windowTitle);
    running.app = findApplication(running.process->pid());
    if (running.app)
        running.window = findWindow(running.app.get(), texts::windowTitle);
    return running;
}

class FixtureAccessibility : public ::testing::TestWithParam<ToolkitCase> {};

TEST_P(FixtureAccessibility, PressMeHasItsFrameInTheWindowAndItsClickActionChangesTheLabel) {
    KV_REQUIRE_DESKTOP();
    const ToolkitCase& c = GetParam();
    RunningFixture fixture = startFixture(c.app);
    ASSERT_NE(fixture.xWindow, 0u) << "no X11 window titled " << texts::windowTitle;
    ASSERT_TRUE(fixture.app) << "the fixture did not register on the accessibility bus";
    ASSERT_TRUE(fixture.window) << "no accessible window named " << texts::windowTitle;

    Accessible button = findNode(fixture.window.get(), "push button", texts::pressMe);
    ASSERT_TRUE(button) << "no push button named " << texts::pressMe;
    auto reported = extentsOf(button.get());
    auto window = kv::test::x11WindowFrame(fixture.xWindow);
    ASSERT_TRUE(reported && window);
    EXPECT_GT(reported->width, 0);
    EXPECT_GT(reported->height, 0);
    // The two kinds of report need different checks: a window-relative frame compared directly
    // with the window's screen frame would fail for any window away from the screen's origin.
    if (c.coordinates == Reported::screen) {
        EXPECT_TRUE(contains(*window, *reported)) << text(*reported) << " outside window " << text(*window);
    } else {
        // Window-relative: inside the window's own size, and inside the window once its origin is added.
        EXPECT_TRUE(contains({0, 0, window->width, window->height}, *reported)) << text(*reported);
        EXPECT_TRUE(contains(*window, shifted(*reported, window->x, window->y)))
            << text(*reported) << " + origin outside window " << text(*window);
    }

    // Pressing twice shows that the action can be repeated. Each wait names the exact text, so the
    // logged "Pressed 1 times" cannot satisfy the wait for the second press.
    for (int press = 1; press <= 2; ++press) {
        ASSERT_TRUE(doAction(button.get(), "click")) << "the button has no working click action";
        const std::string status = "Pressed " + std::to_string(press) + " times";
        EXPECT_TRUE(
            fixture.process->waitForEvent({{"event", "label"}, {"widget", "status"}, {"text", status}}))
            << "the fixture never logged " << status;
    }
    // An exact count, so a press that was logged as two clicks fails here.
    EXPECT_EQ(fixture.process->eventsMatching({{"event", "click"}, {"widget", texts::pressMe}}).size(), 2u);
}

TEST_P(FixtureAccessibility, ReportedFramesFollowAMovedWindowOnlyWithScreenCoordinates) {
    KV_REQUIRE_DESKTOP();
    const ToolkitCase& c = GetParam();
    RunningFixture fixture = startFixture(c.app);
    ASSERT_TRUE(fixture.window && fixture.xWindow);
    Accessible button = findNode(fixture.window.get(), "push button", texts::signIn);
    ASSERT_TRUE(button);
    auto before = extentsOf(button.get());
    auto windowBefore = kv::test::x11WindowFrame(fixture.xWindow);
    ASSERT_TRUE(before && windowBefore);

    kv::test::x11MoveWindow(fixture.xWindow, windowBefore->x + 60, windowBefore->y + 40);
    std::optional<X11Frame> windowAfter;
    // Moving is asynchronous, since the window manager carries it out; this polls for up to 60 x
    // 50 ms = 3 s until either coordinate changes.
    for (int i = 0; i < 60; ++i) {
        windowAfter = kv::test::x11WindowFrame(fixture.xWindow);
        if (windowAfter && (windowAfter->x != windowBefore->x || windowAfter->y != windowBefore->y))
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(windowAfter);
    // The distance is measured, not taken from the request, because the window manager may place
    // the window elsewhere. If 60,40 was asked and the window went 60,38, the button is expected
    // to have moved by 60,38.
    const int dx = windowAfter->x - windowBefore->x, dy = windowAfter->y - windowBefore->y;
    // Without a real move, both kinds of coordinates would expect the same frame and the test
    // would tell nothing apart.
    ASSERT_TRUE(dx != 0 || dy != 0) << "the window manager did not move the window";

    std::optional<X11Frame> after;
    // Screen coordinates must shift with the window, while window-relative ones must stay as they
    // were.
    const X11Frame expected = c.coordinates == Reported::screen ? shifted(*before, dx, dy) : *before;
    for (int i = 0; i < 40; ++i) { // the toolkit learns of the move from its own configure event
        after = extentsOf(button.get());
        if (after && after->x == expected.x && after->y == expected.y)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(after->x, expected.x) << "moved by " << dx << "," << dy << "; was " << text(*before);
    EXPECT_EQ(after->y, expected.y) << "moved by " << dx << "," << dy << "; was " << text(*before);
}

TEST_P(FixtureAccessibility, KnownTreeHasEveryNamedWidget) {
    KV_REQUIRE_DESKTOP();
    const ToolkitCase& c = GetParam();
    RunningFixture fixture = startFixture(c.app);
    ASSERT_TRUE(fixture.window);
    // The walk below is a single snapshot, so it must not start before the late label exists, or
    // its expected count of 1 would fail.
    ASSERT_TRUE(fixture.process->waitForEvent({{"event", "late-label"}}));
    const std::vector<Node> nodes = walk(fixture.window.get());

    struct Expected {
        const char* role; // empty: any role
        const char* name;
        // Exact, not a minimum: 2 requires both duplicates, and 0 requires that no node carries
        // the name.
        std::size_t count;
    };
    const Expected expected[] = {
        {"push button", texts::pressMe, 1},
        {"push button", texts::signIn, 1},
        {"push button", texts::coveredButton, 1},
        {"push button", texts::showAlert, 1},
        {"push button", texts::replaceFile, 1},
        {"check box", texts::checkBox, 1},
        {"slider", texts::slider, 1},
        {"label", texts::statusInitial, 1},
        {"label", texts::duplicateLabel, 2},
        {"label", texts::lateLabel, 1},
        {"label", "Row 1", 1},
        {"label", "Row 200", 1},
        {c.menuRole, texts::fileMenu, 1},
        {"", texts::pdfGroup, 1},
        {"", texts::pixelOnlyText, 0}, // drawn, never exposed
    };
    for (const Expected& e : expected) {
        std::size_t found = 0;
        // Adds 1 for each match, since the condition converts to 0 or 1. An empty role string
        // makes the role test pass for any node.
        for (const Node& node : nodes)
            found += node.name == e.name && (!*e.role || node.role == e.role);
        EXPECT_EQ(found, e.count) << "[" << e.role << "] \"" << e.name << "\"";
    }

    // Entries carry their placeholder as an object attribute; the password entry has its own role.
    struct Placeholder {
        const char* role;
        const char* text;
    };
    const Placeholder placeholders[] = {
        {"text", texts::typeHere},
        {"text", texts::searchFruit},
        {"text", texts::upperCase},
        {"password text", texts::password},
    };
    for (const Placeholder& p : placeholders) {
        bool found = false;
        // The role is compared first and a match ends further queries, so the attribute call over
        // the bus is made only for nodes that could still decide the result.
        for (const Node& node : nodes)
            found = found ||
                    (node.role == p.role && attributeOf(node.handle.get(), "placeholder-text") == p.text);
        EXPECT_TRUE(found) << "[" << p.role << "] with placeholder \"" << p.text << "\"";
    }

    // Checks nothing if no node has this name; the count of 1 in the table above reports that
    // case.
    for (const Node& node : nodes) {
        if (node.name == texts::pdfGroup) {
            EXPECT_EQ(descriptionOf(node.handle.get()), texts::pdfGroup);
        }
    }
}

TEST_P(FixtureAccessibility, OverlayWindowCoversTheCoveredButtonOnScreen) {
    KV_REQUIRE_DESKTOP();
    const ToolkitCase& c = GetParam();
    RunningFixture fixture = startFixture(c.app);
    ASSERT_TRUE(fixture.window);
    // The overlay is looked up as an X11 window of the fixture's process, so its frame is in
    // screen coordinates. The button's frame must be converted with screenFrame before the two can
    // be compared.
    const auto overlays = kv::test::x11WindowsOf(fixture.process->pid(), texts::overlayTitle);
    ASSERT_EQ(overlays.size(), 1u);
    auto overlay = kv::test::x11WindowFrame(overlays.front());
    Accessible button = findNode(fixture.window.get(), "push button", texts::coveredButton);
    ASSERT_TRUE(overlay && button);
    auto frame = fixture.screenFrame(button.get(), c.coordinates);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(contains(*overlay, *frame)) << text(*frame) << " not under overlay " << text(*overlay);

    // On top, not only in place: the button's pixels show the overlay's colour (away from its text).
    auto capture = kv::platform::X11ScreenCapture::open(kv::platform::CaptureMethod::getImage);
    ASSERT_TRUE(capture);
    auto screen = capture->captureScreen();
    ASSERT_TRUE(screen);
    // Sampled just inside the button's top left corner. Containment alone would also hold if the
    // overlay lay beneath the main window.
    const auto pixel = screen->pixel(frame->x + 4, frame->y + 2);
    // Each channel may differ by 8 from the expected colour: red 237 to 253, green 158 to 174,
    // blue 27 to 43.
    EXPECT_NEAR(pixel.r, 0xf5, 8);
    EXPECT_NEAR(pixel.g, 0xa6, 8);
    EXPECT_NEAR(pixel.b, 0x23, 8);
}

TEST_P(FixtureAccessibility, AlertsOpenModalAndLogTheButtonThatAnswersThem) {
    KV_REQUIRE_DESKTOP();
    const ToolkitCase& c = GetParam();
    RunningFixture fixture = startFixture(c.app);
    ASSERT_TRUE(fixture.window);
    struct Case {
        const char* opener;
        const char* dialog;
        const char* answer;
    };
    const Case cases[] = {
        {texts::showAlert, texts::alertWidget, texts::okButton},
        {texts::replaceFile, texts::replaceWidget, texts::replaceButton},
    };
    // Both dialogs are opened from the same running fixture, so each has to be answered before the
    // next opener is pressed: a modal dialog blocks the main window.
    for (const Case& d : cases) {
        SCOPED_TRACE(d.dialog);
        Accessible opener = findNode(fixture.window.get(), "push button", d.opener);
        ASSERT_TRUE(opener && doAction(opener.get(), "click"));
        ASSERT_TRUE(fixture.process->waitForEvent({{"event", "dialog"}, {"widget", d.dialog}}));
        Accessible dialog;
        // The logged event can come before the dialog is listed on the bus, so this looks up to
        // 100 times, 50 ms apart, about 5 s in all. The dialog is searched among the application's
        // top-level windows, not inside the main window.
        for (int i = 0; i < 100 && !dialog; ++i, std::this_thread::sleep_for(50ms))
            dialog = findWindow(fixture.app.get(), d.dialog);
        ASSERT_TRUE(dialog) << "no top-level named " << d.dialog;
        AtspiStateSet* states = atspi_accessible_get_state_set(dialog.get());
        EXPECT_TRUE(atspi_state_set_contains(states, ATSPI_STATE_MODAL));
        g_object_unref(states);
        // Searching from the dialog keeps a button of the same name in another window from being
        // pressed.
        Accessible answer = findNode(dialog.get(), "push button", d.answer);
        ASSERT_TRUE(answer && doAction(answer.get(), "click")) << "no button " << d.answer;
        EXPECT_TRUE(fixture.process->waitForEvent(
            {{"event", "response"}, {"widget", d.dialog}, {"response", d.answer}}));
    }
}

// Runs each of the five tests once per toolkit, ten runs in all.
INSTANTIATE_TEST_SUITE_P(Toolkits, FixtureAccessibility, ::testing::ValuesIn(toolkits), caseName);

} // namespace
