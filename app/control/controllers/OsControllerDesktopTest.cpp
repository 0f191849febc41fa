// The OS-input controller with real XTest input on a real page: typing, key presses that leave no
// key held, clicks, a click that the user's own pointer motion cancels, and a click on an element
// far down a long page that the wheel first brings into view.

#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/OsController.h"
#include "app/control/controllers/testing/ControllerPageTest.h"

#include "agent/Kevolax/GetElements.h"
#include "agent/Services/LinuxEnvironment.h"
#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "platform/core/MainActor.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <future>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using agent::OutcomeType;

// Every key of the keyboard is up.
bool noKeyHeld() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    return std::all_of(std::begin(keys), std::end(keys), [](char byte) { return byte == 0; });
}

class OsControllerDesktop : public ControllerPageTest {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        ASSERT_NO_FATAL_FAILURE(openPage("/pages/key-log.html", 900, 600));
        controller = std::make_unique<OsController>(control, linux.environment);
    }
    void TearDown() override {
        controller.reset();
        ControllerPageTest::TearDown();
    }

    void focus(const std::string& id) {
        evaluate("const e = document.getElementById(id); e.value = ''; e.focus(); window.keyLog = []; return "
                 "true;",
                 {{"id", id}});
    }
    // The screen centre of a page element.
    platform::Point screenCentre(const std::string& id) {
        const auto rect = evaluate("const r = document.getElementById(id).getBoundingClientRect(); "
                                   "return [r.left + r.width / 2, r.top + r.height / 2];",
                                   {{"id", id}});
        int originX = 0, originY = 0;
        gdk_window_get_origin(gtk_widget_get_window(view().widget()), &originX, &originY);
        GtkAllocation allocation;
        gtk_widget_get_allocation(view().widget(), &allocation);
        if (!gtk_widget_get_has_window(view().widget())) {
            originX += allocation.x;
            originY += allocation.y;
        }
        return {originX + rect[0].get<double>(), originY + rect[1].get<double>()};
    }
    std::vector<std::string> logTypes() {
        std::vector<std::string> types;
        for (const auto& entry : evaluate("return window.keyLog;"))
            types.push_back(entry["type"].get<std::string>());
        return types;
    }

    std::unique_ptr<OsController> controller;
};

TEST_F(OsControllerDesktop, TypingReachesTheFocusedField) {
    KV_REQUIRE_DESKTOP();
    focus("email");
    EXPECT_EQ(onWorker([&] { return controller->type(agent::Value("Hello")); })->result(),
              OutcomeType::success);
    ASSERT_TRUE(desktop::serveUntil(
        [&] { return evaluate("return document.getElementById('email').value;") == "Hello"; }, 5s))
        << evaluate("return document.getElementById('email').value;");
    EXPECT_TRUE(noKeyHeld());
}

// Real keys into fields that reshape them, take the field away, or throw them away: the page field
// is read back once the keys arrived, and only a field that lost the text fails, naming it.
TEST_F(OsControllerDesktop, TypingFailsWhereThePageFieldDoesNotKeepTheKeys) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url("/pages/reshaping-fields.html")));
    struct Case {
        const char* id;
        const char* typed;
        OutcomeType result;
        const char* message; // the failure's last message; empty for a success
    };
    const Case cases[] = {
        {"phone", "5551234", OutcomeType::success, ""},
        {"code", "ab12", OutcomeType::success, ""},
        {"search", "lamp", OutcomeType::success, ""},
        {"name", "Ada", OutcomeType::failure,
         "Typed \"Ada\" into \"Name\", but the field holds nothing: it did not keep the text"},
        {"short", "ABC", OutcomeType::failure,
         "Typed \"ABC\" into \"Initials\", but the field holds \"AB\": it did not keep the text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        evaluate("document.getElementById(id).focus(); return true;", {{"id", c.id}});
        const auto outcome = onWorker([&] { return controller->type(agent::Value(c.typed)); });
        EXPECT_EQ(outcome->result(), c.result) << ::testing::PrintToString(outcome->messages());
        if (c.result == OutcomeType::failure)
            EXPECT_EQ(outcome->messages().empty() ? "" : outcome->messages().back(), c.message);
    }
    EXPECT_EQ(evaluate("return document.getElementById('phone').value;"), "555-1234");
    EXPECT_TRUE(noKeyHeld());
}

TEST_F(OsControllerDesktop, ALineFeedIsPastedAndTheClipboardKept) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(linux.environment->clipboard);
    ASSERT_TRUE(linux.environment->clipboard->setText("the user's clipboard"));
    focus("notes");
    EXPECT_EQ(onWorker([&] { return controller->type(agent::Value("ab\ncd")); })->result(),
              OutcomeType::success);
    ASSERT_TRUE(desktop::serveUntil(
        [&] { return evaluate("return document.getElementById('notes').value;") == "ab\ncd"; }, 5s))
        << evaluate("return document.getElementById('notes').value;");
    EXPECT_EQ(onWorker([&] { return linux.environment->clipboard->text(); }).value_or("<none>"),
              "the user's clipboard");
    // A tab has no key of its own in the character map: typing stops there.
    focus("email");
    EXPECT_EQ(onWorker([&] { return controller->type(agent::Value("x\ty")); })->result(),
              OutcomeType::failure);
    desktop::serveFor(200ms);
    EXPECT_EQ(evaluate("return document.getElementById('email').value;"), "x");
    EXPECT_TRUE(noKeyHeld());
}

TEST_F(OsControllerDesktop, PressLeavesNoKeyHeld) {
    KV_REQUIRE_DESKTOP();
    for (const char* keys : {"cmd+a", "shift+tab", "ctrl+shift+!", "alt+up", "tab", "enter"}) {
        SCOPED_TRACE(keys);
        focus("email");
        EXPECT_EQ(onWorker([&] { return controller->press(agent::Value(keys)); })->result(),
                  OutcomeType::success);
        desktop::serveFor(100ms);
        EXPECT_TRUE(noKeyHeld());
    }
    focus("email");
    onWorker([&] { return controller->press(agent::Value("tab")); });
    desktop::serveFor(200ms);
    const auto types = logTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), "keyup"), types.end());
}

TEST_F(OsControllerDesktop, ClickAtAnElementClicksIt) {
    KV_REQUIRE_DESKTOP();
    evaluate("window.keyLog = []; return true;");
    const auto target = screenCentre("send");
    EXPECT_EQ(onWorker([&] { return controller->clickAt(target); })->result(), OutcomeType::success);
    ASSERT_TRUE(desktop::serveUntil(
        [&] {
            const auto types = logTypes();
            return std::find(types.begin(), types.end(), "submit") != types.end();
        },
        5s));
}

// Where the pointer is on the screen.
std::pair<int, int> pointerAt(Display* display) {
    Window root = 0, child = 0;
    int x = 0, y = 0, inX = 0, inY = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &inX, &inY, &mask);
    return {x, y};
}

TEST_F(OsControllerDesktop, AnotherClientMovingThePointerCancelsTheClick) {
    KV_REQUIRE_DESKTOP();
    evaluate("window.keyLog = []; return true;");
    const auto target = screenCentre("send");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    // Start far away so that the motion takes a while, then let the "user" take the pointer.
    XTestFakeMotionEvent(display, -1, 880, 590, CurrentTime);
    XSync(display, False);
    std::jthread hand([display] {
        // The user takes the pointer once the controller's motion has left the starting place.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (pointerAt(display) == std::pair{880, 590} && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        for (int i = 0; i < 20; ++i) {
            XTestFakeMotionEvent(display, -1, 890, 5 + i, CurrentTime);
            XSync(display, False);
            std::this_thread::sleep_for(2ms);
        }
    });
    auto outcome = onWorker([&] { return controller->clickAt(target); });
    hand.join();
    XCloseDisplay(display);
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    desktop::serveFor(300ms);
    const auto types = logTypes();
    EXPECT_EQ(std::find(types.begin(), types.end(), "click"), types.end());
    EXPECT_EQ(std::find(types.begin(), types.end(), "submit"), types.end());
}

TEST_F(OsControllerDesktop, NothingIsPostedWhileAnotherWindowIsActive) {
    KV_REQUIRE_DESKTOP();
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(other);
    gtk_window_present(GTK_WINDOW(other));
    // The two windows hear of the focus change in separate events, and the window manager names the
    // active window in its own time: wait for all three.
    ASSERT_TRUE(desktop::serveUntil(
        [&] {
            return gtk_window_is_active(GTK_WINDOW(other)) &&
                   !gtk_window_is_active(GTK_WINDOW(window->window)) && !view().isInActiveWindow();
        },
        10s));
    for (const auto& act : std::vector<std::function<agent::OutcomePtr()>>{
             [&] { return controller->press(agent::Value("tab")); },
             [&] { return controller->clickAtPointer(); }}) {
        auto outcome = onWorker(act);
        EXPECT_EQ(outcome->result(), OutcomeType::failure);
        EXPECT_EQ(outcome->messages(),
                  std::vector<std::string>{"the browser window is not active, so no input was posted"});
    }
    gtk_widget_destroy(other);
}

TEST_F(OsControllerDesktop, AFarElementIsScrolledIntoViewAndClicked) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url("/pages/long.html")));
    evaluate(
        "const button = document.createElement('button'); button.id = 'far'; "
        "button.textContent = 'Far button'; document.getElementById('section-8').append(button); "
        "window.clicks = []; document.addEventListener('click', (e) => window.clicks.push(e.target.id)); "
        "return true;");
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = onWorker([&] {
        std::optional<agent::UIElement> far;
        // The new button shows in the page's tree a little after it is added.
        for (int attempt = 0; attempt < 50 && !far; ++attempt) {
            if (const auto root = control->webViewElement()) {
                agent::Kevolax::GetElementsArguments query;
                query.elementRoles = {agent::Role::button};
                query.elemOverallDescription = "Far button";
                query.root = *root;
                const auto found = agent::Kevolax::getElementArray(*linux.environment, query);
                if (!found.empty())
                    far = found.front();
            }
            if (!far)
                std::this_thread::sleep_for(100ms);
        }
        return far ? controller->click(ClickTarget(*far))
                   : agent::OutcomeV2::make(OutcomeType::failure, {"the button never showed in the tree"});
    });
    EXPECT_EQ(outcome->result(), OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    ASSERT_TRUE(
        desktop::serveUntil([&] { return evaluate("return window.clicks;") == nlohmann::json({"far"}); }, 5s))
        << evaluate("return window.clicks;");
    EXPECT_GT(evaluate("return window.scrollY;").get<double>(), 2500);
    // A hang guard, not a speed check (that is the step bench's): the scroll reaches the element in
    // turns of the wheel, each waiting at most its guard for a busy page, never turning on forever.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_TRUE(noKeyHeld());
}

} // namespace
} // namespace kv::app
