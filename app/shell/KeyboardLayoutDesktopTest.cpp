// Shortcuts under a keyboard layout that types no Latin letters: with the layouts "us,ru" and the
// Russian group active, the keys marked F and T pressed with Control open the find bar and a new
// tab in the real program, as they do under a Latin layout.

#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunProgram.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// The session's keyboard switched to "us,ru" with the Russian group locked; back to "us" on the way out.
class RussianLayout {
public:
    RussianLayout() : display_(XOpenDisplay(nullptr)) {
        if (!display_ || !runProgram({"setxkbmap", "-layout", "us,ru"}))
            return;
        XkbLockGroup(display_, XkbUseCoreKbd, 1);
        XSync(display_, False);
    }
    ~RussianLayout() {
        if (!display_)
            return;
        XkbLockGroup(display_, XkbUseCoreKbd, 0);
        XSync(display_, False);
        runProgram({"setxkbmap", "-layout", "us"});
        XCloseDisplay(display_);
    }
    RussianLayout(const RussianLayout&) = delete;
    RussianLayout& operator=(const RussianLayout&) = delete;

    int activeGroup() const {
        XkbStateRec state{};
        return display_ && XkbGetState(display_, XkbUseCoreKbd, &state) == Success ? state.group : -1;
    }
    // The symbol the key marked with `latin` types now.
    KeySym typedBy(KeySym latin) const {
        return XkbKeycodeToKeysym(display_, XKeysymToKeycode(display_, latin), activeGroup(), 0);
    }
    // Presses the key marked with `latin` (by its position) with Control held.
    void pressWithControl(KeySym latin) {
        const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
        const KeyCode key = XKeysymToKeycode(display_, latin);
        XTestFakeKeyEvent(display_, control, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, True, CurrentTime);
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
        XTestFakeKeyEvent(display_, control, False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

TEST(KeyboardLayoutDesktopTest, ShortcutsFollowTheKeysPositionUnderACyrillicLayout) {
    KV_REQUIRE_DESKTOP();
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    auto app = machine.start();
    ASSERT_TRUE(shown(*app, "AXTextField", "Address", 20s)) << app->describeTree();
    openAddress(*app, machine.stub.url("/pages/find-five.html"));
    // The page has the focus, as after a click into it.
    auto page = shown(*app, "AXWebArea", "Five Kettles", 10s);
    ASSERT_TRUE(page) << app->describeTree();
    ASSERT_TRUE(app->click(*page));

    RussianLayout layout;
    ASSERT_EQ(layout.activeGroup(), 1) << "the Russian group is not active";
    ASSERT_EQ(layout.typedBy(XK_f), XK_Cyrillic_a) << "the key marked F types a Cyrillic letter";

    layout.pressWithControl(XK_f);
    ASSERT_TRUE(shown(*app, "AXTextField", "Find in page", 10s)) << "Control and the key marked F";
    app->screenshot("find-under-russian-layout");
    layout.pressWithControl(XK_f);
    EXPECT_TRUE(eventually([&] { return !shown(*app, "AXTextField", "Find in page", 200ms); }, 10s))
        << "the same keys close the find bar";

    EXPECT_FALSE(shown(*app, "AXStaticText", "How can I help you?", 500ms)) << "a page is in front";
    layout.pressWithControl(XK_t);
    EXPECT_TRUE(shown(*app, "AXStaticText", "How can I help you?", 10s))
        << "Control and the key marked T open a new tab: " << app->describeTree();
    app->screenshot("new-tab-under-russian-layout");
}

} // namespace
} // namespace kv::test
