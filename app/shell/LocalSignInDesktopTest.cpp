// A new user's first start, with nothing configured: no back end, no sign-in host, no token keys. The
// browser starts its own back end; "Get Started" opens the local sign-in page, where the user types a
// name and an e-mail address and signs in; past the permissions page the browser shows the signed-in
// layout with the account badge and the address bar. A second start on the same machine, with a new
// bearer token for that run, restores the sign-in from the stored token. When the back end cannot
// start, the window says why.

#include "llm/Configuration.h"
#include "platform/core/GObjectPtr.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Sets the session's accessibility switch as the desktop's settings do: on, so that the permissions
// page lets the user go on.
bool setAccessibilitySwitch(bool on) {
    GError* error = nullptr;
    platform::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_clear_error(&error);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

// The user's machine: home, data and keyring folders that outlive one start of the browser, and an
// empty settings file. Nothing names a back end.
struct Machine {
    TempDir dir;

    Machine() { std::ofstream(dir / "settings.json") << "{}"; }

    // dataHome: the user's data folder (XDG_DATA_HOME).
    std::unique_ptr<AppDriver> start(std::optional<std::filesystem::path> dataHome = std::nullopt) {
        AppDriverOptions options;
        options.program = binaryDir() / "app" / "kevolta";
        const std::pair<const char*, std::filesystem::path> folders[] = {
            {"HOME", dir / "home"},
            {"XDG_CONFIG_HOME", dir / "home" / ".config"},
            {"XDG_DATA_HOME", dataHome.value_or(dir / "home" / ".local" / "share")},
            {"KV_SETTINGS_FILE", dir / "settings.json"},
            {"SECRET_FILE_TEST_PATH", dir / "secrets.keyring"},
        };
        for (const auto& [name, path] : folders)
            options.environment.emplace_back(name, path.string());
        options.environment.emplace_back("KV_APPLICATION_ID",
                                         "com.kevolta.KevoltaBrowser.l" + std::to_string(getpid()));
        options.readyTimeout = 60s;
        return AppDriver::start(std::move(options));
    }

    std::filesystem::path dataFolder() const { return dir / "home" / ".local" / "share" / "kevolta"; }
};

std::optional<FoundWidget> shown(AppDriver& app, const std::string& role, const std::string& name,
                                 std::chrono::milliseconds timeout = 10s) {
    return app.find(role, name, timeout, Presence::onScreen);
}

// Waits until the area shows dark text on the screen: the page's paint can lag its accessibility tree,
// and the screenshot should show what was typed.
void waitUntilPainted(const platform::Rect& area) {
    auto capture = platform::X11ScreenCapture::open();
    if (!capture)
        return;
    eventually(
        [&] {
            auto image = capture->captureScreen();
            if (!image)
                return false;
            const int y = int(area.center().y);
            for (int x = int(area.minX()) + 4; x < int(area.maxX()) - 4 && x < image->width(); ++x) {
                const auto p = image->pixel(x, y);
                if (p.r < 100 && p.g < 100 && p.b < 100)
                    return true;
            }
            return false;
        },
        3s, 50ms);
}

// Types text into the page's field with this label, after its focus arrived.
void fillIn(AppDriver& app, const std::string& label, const std::string& text) {
    auto field = shown(app, "AXTextField", label, 20s);
    ASSERT_TRUE(field) << app.describeTree();
    ASSERT_TRUE(app.clickToFocus(*field)) << label;
    ASSERT_TRUE(app.type(text));
    ASSERT_TRUE(eventually([&] { return app.text(*field, "AXValue") == text; }, 5s))
        << label << " reads " << app.text(*field, "AXValue").value_or("nothing");
    waitUntilPainted(field->frame);
}

TEST(LocalSignInDesktopTest, ANewUserSignsInOnTheLocalPageWithNothingConfigured) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(setAccessibilitySwitch(true));
    Machine machine;
    {
        auto app = machine.start();
        const auto local = app->process().waitForEvent({{"event", "local-backend"}}, 10s);
        ASSERT_TRUE(local && local->contains("url"))
            << "the local back end did not start: " << (local ? local->dump() : "no event");
        const std::string url = (*local)["url"];
        EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;

        auto getStarted = shown(*app, "AXButton", "Get Started", 20s);
        ASSERT_TRUE(getStarted) << app->describeTree();
        ASSERT_TRUE(app->click(*getStarted));
        ASSERT_NE(app->process().waitForWindow("Sign in", 15s), 0u) << "no sign-in window";
        ASSERT_NO_FATAL_FAILURE(fillIn(*app, "Name", "Ada Lovelace"));
        ASSERT_NO_FATAL_FAILURE(fillIn(*app, "E-mail", "ada@example.org"));
        app->screenshot("sign-in-page");
        auto signIn = shown(*app, "AXButton", "Sign in");
        ASSERT_TRUE(signIn) << app->describeTree();
        ASSERT_TRUE(app->click(*signIn));

        auto next = shown(*app, "AXButton", "Next", 30s);
        ASSERT_TRUE(next) << "the permissions page after the sign-in: " << app->describeTree();
        ASSERT_TRUE(eventually([&] { return app->enabled(*next) == true; }, 5s));
        ASSERT_TRUE(app->click(*next));

        // The browser layout, with the account badge showing the user's initial.
        EXPECT_TRUE(app->process().waitForEvent({{"event", "menus"}, {"signedIn", true}}, 10s));
        EXPECT_TRUE(shown(*app, "AXStaticText", "A", 20s)) << app->describeTree();
        EXPECT_TRUE(shown(*app, "AXTextField", "Address", 10s)) << app->describeTree();
        app->screenshot("signed-in");
    }
    EXPECT_TRUE(std::filesystem::exists(machine.dataFolder() / "signing-key.pem"));

    // The next start has a new bearer token; the stored sign-in still holds.
    auto again = machine.start();
    EXPECT_TRUE(again->process().waitForEvent({{"event", "menus"}, {"signedIn", true}}, 30s))
        << "the stored sign-in was not restored";
    EXPECT_TRUE(shown(*again, "AXTextField", "Address", 20s)) << again->describeTree();
    again->screenshot("restored");
}

TEST(LocalSignInDesktopTest, ABackEndThatCannotStartIsExplainedInTheWindow) {
    KV_REQUIRE_DESKTOP();
    Machine machine;
    // A file where the data folder should be.
    std::ofstream(machine.dir / "data") << "not a folder";
    auto app = machine.start(machine.dir / "data");
    const auto local = app->process().waitForEvent({{"event", "local-backend"}}, 10s);
    ASSERT_TRUE(local && local->contains("problem")) << (local ? local->dump() : "no event");
    EXPECT_NE((*local)["problem"].get<std::string>().find("Not a directory"), std::string::npos)
        << local->dump();
    EXPECT_TRUE(shown(*app, "AXStaticText", "The browser\u2019s back end did not start", 20s))
        << app->describeTree();
    app->screenshot("back-end-problem");
}

} // namespace
} // namespace kv::test
