/*
 * Starts the browser on folders of its own and takes it through onboarding by way of its
 * accessibility tree, clicks and key presses. The constructor writes the settings file, start
 * passes its path and the folders by environment, and signInOnLocalPage then works through the
 * screens, with fillIn for the text fields. The folders belong to the machine and not to one
 * start, so a second start finds what the first one left. setAccessibilitySwitch stands apart: it
 * changes the desktop session, not the machine.
 */
#include "app/shell/testing/FreshMachine.h"

#include "llm/Configuration.h"
#include "platform/core/GObjectPtr.h"
#include "platform/input/Keysym.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/Eventually.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Waits until the area shows dark text on the screen: the page's paint can lag its accessibility tree,
// and the screenshot should show what was typed.
void waitUntilPainted(const platform::Rect& area) {
    // Without a capture there is nothing to wait on, and the test goes on. The result of the wait
    // below is dropped too: after 3 s without dark pixels the caller carries on, since this serves
    // the screenshot and is no check.
    auto capture = platform::X11ScreenCapture::open();
    if (!capture)
        return;
    eventually(
        [&] {
            auto image = capture->captureScreen();
            if (!image)
                return false;
            // Reads one row of pixels through the middle of the area and leaves out 4 at each
            // side, so that a dark border does not pass for text. An area from x = 100 to 300 is
            // read from 104 to 295.
            const int y = int(area.center().y);
            for (int x = int(area.minX()) + 4; x < int(area.maxX()) - 4 && x < image->width(); ++x) {
                const auto p = image->pixel(x, y);
                // All three channels must be dark: (90, 90, 90) counts as text, a blue of (20, 20,
                // 200) does not.
                if (p.r < 100 && p.g < 100 && p.b < 100)
                    return true;
            }
            return false;
        },
        3s, 50ms);
}

} // namespace

bool setAccessibilitySwitch(bool on) {
    GError* error = nullptr;
    platform::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // The arguments of Set are the interface, the property and the value boxed as a variant. The
    // call takes over the floating variant built here, so just the reply has to be released. It
    // waits at most 2000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    // Comes before the test of the reply so that both outcomes free the error; on a null error it
    // does nothing.
    g_clear_error(&error);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

FreshMachine::FreshMachine(const nlohmann::json& settings) {
    // The stream is a temporary, so the file is closed and complete when this statement ends.
    std::ofstream(dir / "settings.json") << settings.dump();
}

std::unique_ptr<AppDriver> FreshMachine::start(std::optional<std::filesystem::path> dataHome) const {
    AppDriverOptions options;
    options.program = binaryDir() / "app" / "kevolta";
    // Each folder lies under dir unless dataHome moves the data folder elsewhere; dataFolder()
    // names the default place in either case.
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"HOME", dir / "home"},
        {"XDG_CONFIG_HOME", dir / "home" / ".config"},
        {"XDG_DATA_HOME", dataHome.value_or(dir / "home" / ".local" / "share")},
        {"KV_SETTINGS_FILE", dir / "settings.json"},
        {"SECRET_FILE_TEST_PATH", dir / "secrets.keyring"},
    };
    for (const auto& [name, path] : folders)
        options.environment.emplace_back(name, path.string());
    // A new name for each start. The machine's own variables follow it, so that a
    // KV_APPLICATION_ID among them, as UsersModelMachine adds, takes its place.
    options.environment.emplace_back("KV_APPLICATION_ID", uniqueApplicationId());
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.readyTimeout = 60s;
    return AppDriver::start(std::move(options));
}

void fillIn(AppDriver& app, const std::string& label, const std::string& text) {
    auto field = shown(app, "AXTextField", label, 20s);
    ASSERT_TRUE(field) << app.describeTree();
    // A page that has just come up may take its first keys before the field has the focus: then
    // select what arrived and type the whole text again.
    const auto reads = [&] { return app.text(*field, "AXValue") == text; };
    bool filled = false;
    // Makes up to three tries, each with 5 s for the field to read back exactly the text.
    // Control+A is pressed on the first try too, so text the field already held is replaced, not
    // added to.
    for (int attempt = 0; attempt < 3 && !filled; ++attempt) {
        ASSERT_TRUE(app.clickToFocus(*field)) << label;
        ASSERT_TRUE(app.press(platform::keysymForCharacter(U'a'), {platform::keysym::Control_L}));
        ASSERT_TRUE(app.type(text));
        filled = eventually(reads, 5s);
    }
    ASSERT_TRUE(filled) << label << " reads " << app.text(*field, "AXValue").value_or("nothing");
    waitUntilPainted(field->frame);
}

// Each step waits for its widget before the click, and a missing one ends the function, because
// the later steps need the screen it leads to.
void signInOnLocalPage(AppDriver& app) {
    auto getStarted = shown(app, "AXButton", "Get Started", 20s);
    ASSERT_TRUE(getStarted) << app.describeTree();
    ASSERT_TRUE(app.click(*getStarted));
    auto toSignIn = shown(app, "AXButton", "Continue to sign-in", 20s);
    ASSERT_TRUE(toSignIn) << "the account step: " << app.describeTree();
    ASSERT_TRUE(app.click(*toSignIn));
    ASSERT_NE(app.process().waitForWindow("Sign in", 15s), 0u) << "no sign-in window";
    // A fatal assertion inside fillIn returns from fillIn alone; the macro makes this function
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(fillIn(app, "Name", "Ada Lovelace"));
    ASSERT_NO_FATAL_FAILURE(fillIn(app, "E-mail", "ada@example.org"));
    app.screenshot("sign-in-page");
    auto signIn = shown(app, "AXButton", "Sign in");
    ASSERT_TRUE(signIn) << app.describeTree();
    ASSERT_TRUE(app.click(*signIn));

    auto next = shown(app, "AXButton", "Next", 30s);
    ASSERT_TRUE(next) << "the permissions page after the sign-in: " << app.describeTree();
    // The button can be on screen before it is enabled, so the click waits for that.
    ASSERT_TRUE(eventually([&] { return app.enabled(*next) == true; }, 5s));
    ASSERT_TRUE(app.click(*next));

    // The browser layout, with the account badge showing the user's initial.
    EXPECT_TRUE(app.process().waitForEvent({{"event", "menus"}, {"signedIn", true}}));
    // These are expectations, not assertions: the steps are done, and the last screenshot is taken
    // even when one fails.
    EXPECT_TRUE(shown(app, "AXStaticText", "A", 20s)) << app.describeTree();
    EXPECT_TRUE(shown(app, "AXTextField", "Address", 10s)) << app.describeTree();
    app.screenshot("signed-in");
}

} // namespace kv::test
