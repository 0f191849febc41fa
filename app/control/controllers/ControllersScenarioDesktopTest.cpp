// The controllers end to end on a loopback sign-in page in our browser window: click "Sign in",
// type an e-mail into the field it opens and press return; the page's log shows the submitted form.
// Through the dispatcher in background control (accessibility tree and page scripts, with another
// window in front) and in foreground control (the real pointer and keyboard), and through the
// primitive controller running a program on the shared agent. The accessibility controller's own
// press, type and read are checked on the same page.

#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/ControllerFactory.h"
#include "app/control/controllers/WebAgentControl.h"
#include "app/control/controllers/testing/ControllerPageTest.h"

#include "agent/ActionSpace/Agent.h"
#include "agent/ActionSpace/Primitives/PrimitiveEnvironment.h"
#include "agent/Services/LinuxEnvironment.h"
#include "app/browser/BrowserTab.h"
#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "platform/core/MainActor.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <future>
#include <thread>
#include <unistd.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using agent::OutcomeType;
using agent::Value;

// GeneralController refuses the main thread, so the tests make each controller call through
// onWorker, while formLog, logShows, coverWindow and screenshot are called directly from the test
// body. SetUp opens the page anew for each test.
class ControllersScenarioDesktop : public ControllerPageTest {
protected:
    void SetUp() override {
        // Without the desktop pieces no page is opened, so a test body must start with
        // KV_REQUIRE_DESKTOP before it uses the tab or the window.
        if (!kv::test::missingDesktopPieces().empty())
            return;
        // A fatal assertion inside openPage returns only from openPage; the wrapper makes SetUp
        // stop as well, before the tab is read.
        ASSERT_NO_FATAL_FAILURE(openPage("/pages/sign-in-log.html", 900, 600));
        // The page's tree shows on the bus a little after the load ends.
        ASSERT_TRUE(onWorker([this] {
            // The pauses add up to 100 x 200 ms = 20 s, plus the time of the lookups, before the
            // page is given up.
            for (int attempt = 0; attempt < 100; ++attempt) {
                if (tab->pageAccess().findWebAreaElement().find("Sign in") != std::string::npos)
                    return true;
                std::this_thread::sleep_for(200ms);
            }
            return false;
        })) << "the page's tree never showed its button";
    }
    void TearDown() override {
        // Tests that do not call coverWindow leave this null. The cover goes before the base class
        // tears down its own part.
        if (cover)
            gtk_widget_destroy(cover);
        ControllerPageTest::TearDown();
    }

    std::vector<std::string> formLog() {
        std::vector<std::string> log;
        for (const auto& entry : evaluate("return window.formLog;"))
            if (entry.is_string())
                log.push_back(entry.get<std::string>());
        return log;
    }
    // Rereads the whole log until one entry equals the line in full, at any position, for up to 10
    // s. The form may react only after a controller call has returned, so a single reading could
    // come too early.
    bool logShows(const std::string& line) {
        return desktop::serveUntil(
            [&] {
                const auto log = formLog();
                return std::find(log.begin(), log.end(), line) != log.end();
            },
            10s);
    }
    // Puts another window over ours, so that ours is neither active nor in front.
    void coverWindow() {
        cover = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(cover), 900, 600);
        gtk_window_move(GTK_WINDOW(cover), 0, 0);
        gtk_widget_show_all(cover);
        gtk_window_present(GTK_WINDOW(cover));
        // Presenting is only a request to the window manager, and focus moves later through
        // events. Both conditions are awaited because the test is about acting on a page whose
        // window has lost activation.
        ASSERT_TRUE(desktop::serveUntil(
            [&] { return gtk_window_is_active(GTK_WINDOW(cover)) && !view().isInActiveWindow(); }, 10s));
    }
    void screenshot(const std::string& name) {
        // Serving the main loop first gives pending redraws time to reach the window whose pixels
        // are read.
        desktop::serveFor(200ms);
        GdkWindow* gdkWindow = gtk_widget_get_window(window->window);
        const int width = gdk_window_get_width(gdkWindow), height = gdk_window_get_height(gdkWindow);
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, width, height);
        if (!pixbuf)
            return;
        gdk_pixbuf_save(pixbuf, (kv::test::artefactDir() / (name + ".png")).c_str(), "png", nullptr, nullptr);
        g_object_unref(pixbuf);
    }
    std::shared_ptr<GeneralController> dispatcher(ControlMode mode, bool alwaysOs) {
        controllers = makeTabControllers(control, linux.environment, mode, {});
        // Replaces the default that reads the stored setting, so the path taken does not depend on
        // the machine's settings. The flag is captured by copy because the function outlives this
        // call.
        controllers.general->alwaysUseOsController = [alwaysOs] { return alwaysOs; };
        return controllers.general;
    }

    TabControllers controllers;
    GtkWidget* cover = nullptr;
};

const std::string email = "ada@example.com";

// With background mode and the switch off, the dispatcher clicks and types through accessibility
// first and the page script second, and press goes straight to the script. The real pointer and
// keyboard are not reached with these settings.
TEST_F(ControllersScenarioDesktop, BackgroundControlSignsInBehindAnotherWindow) {
    KV_REQUIRE_DESKTOP();
    auto general = dispatcher(ControlMode::background, false);
    coverWindow();
    auto clicked = onWorker([&] { return general->click(Value("Sign in")); });
    EXPECT_EQ(clicked->result(), OutcomeType::success);
    ASSERT_TRUE(logShows("form opened")) << ::testing::PrintToString(formLog());
    auto typed = onWorker([&] { return general->type(Value(email)); });
    EXPECT_EQ(typed->result(), OutcomeType::success);
    auto pressed = onWorker([&] { return general->press(Value("return")); });
    EXPECT_EQ(pressed->result(), OutcomeType::success);
    EXPECT_TRUE(logShows("submitted email=" + email)) << ::testing::PrintToString(formLog());
    EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(window->window))) << "the other window stayed in front";
    screenshot("background");
}

// With foreground mode and the switch on, click and type skip accessibility and scripts and need
// the tab in front, so no cover is put up here. Press also starts with the real keyboard but falls
// back to the page script if that fails.
TEST_F(ControllersScenarioDesktop, ForegroundControlSignsInWithTheRealPointerAndKeys) {
    KV_REQUIRE_DESKTOP();
    auto general = dispatcher(ControlMode::foreground, true);
    auto clicked = onWorker([&] { return general->click(Value("Sign in")); });
    EXPECT_EQ(clicked->result(), OutcomeType::success) << ::testing::PrintToString(clicked->messages());
    ASSERT_TRUE(logShows("form opened")) << ::testing::PrintToString(formLog());
    auto typed = onWorker([&] { return general->type(Value(email)); });
    EXPECT_EQ(typed->result(), OutcomeType::success);
    auto pressed = onWorker([&] { return general->press(Value("return")); });
    EXPECT_EQ(pressed->result(), OutcomeType::success);
    EXPECT_TRUE(logShows("submitted email=" + email)) << ::testing::PrintToString(formLog());
    screenshot("foreground");
}

TEST_F(ControllersScenarioDesktop, TheSharedAgentRunsAProgramOnThePrimitiveController) {
    KV_REQUIRE_DESKTOP();
    agent::PrimitiveEnvironment environment;
    environment.acting = linux.environment;
    WebAgentControlLinks links;
    links.browserTab = control;
    links.selectedTab = [this] { return std::static_pointer_cast<ControlledTab>(control); };
    auto webControl = std::make_shared<WebAgentControl>(links, environment);
    agent::Agent::Options options;
    options.environment = linux.environment;
    // The agent is given no controller of its own, so the program's calls have to be resolved by
    // the lookup built over webControl.
    options.ownController = agent::OwnController::none;
    agent::Agent shared(options);
    // Nothing in the program waits for the form between its two calls, and withReturn takes the
    // place of a separate press. The log is read only after the whole program has ended.
    const std::string program = "click(at: \"Sign in\")\n"
                                "Type(at: \"Email\", text: \"" +
                                email + "\", withReturn: true)\n";
    auto [kind, outcome] =
        onWorker([&] { return shared.runCode(program, agent::Agent::lookupFor(webControl)); });
    EXPECT_EQ(kind, OutcomeType::success) << (outcome ? ::testing::PrintToString(outcome->messages()) : "");
    EXPECT_TRUE(logShows("form opened")) << ::testing::PrintToString(formLog());
    EXPECT_TRUE(logShows("submitted email=" + email)) << ::testing::PrintToString(formLog());
    screenshot("agent-program");
}

TEST_F(ControllersScenarioDesktop, AccessibilityControllerPressesTypesAndReads) {
    KV_REQUIRE_DESKTOP();
    // Used directly, without the dispatcher, so that a failure cannot be hidden by the page script
    // stepping in.
    auto ax = std::make_shared<AxController>(control, linux.environment);
    const auto before = onWorker([&] { return ax->pageContentUsingUIElement(Value("xmlWithLinks")); });
    ASSERT_TRUE(before.string());
    EXPECT_NE(before.string()->find("Sign in"), std::string::npos) << *before.string();
    EXPECT_EQ(before.string()->find("Continue"), std::string::npos) << "the form is hidden at first";

    EXPECT_EQ(onWorker([&] { return ax->click(Value("Sign in")); })->result(), OutcomeType::success);
    ASSERT_TRUE(logShows("form opened"));
    EXPECT_EQ(onWorker([&] { return ax->type(Value(email)); })->result(), OutcomeType::success);
    // Read from the DOM rather than from the accessibility tree, so the check is independent of
    // the controller under test.
    EXPECT_EQ(evaluate("return document.getElementById('email').value;"), email);
    // Typing again replaces nothing: the text goes in at the caret, after what is there.
    EXPECT_EQ(onWorker([&] { return ax->type(Value("!")); })->result(), OutcomeType::success);
    EXPECT_EQ(evaluate("return document.getElementById('email').value;"), email + "!");

    const auto after = onWorker([&] { return ax->pageContentUsingUIElement(Value("xmlWithLinks")); });
    ASSERT_TRUE(after.string());
    EXPECT_NE(after.string()->find("form opened"), std::string::npos) << *after.string();
    screenshot("accessibility");
}

} // namespace
} // namespace kv::app
