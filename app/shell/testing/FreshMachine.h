#pragma once
// A new user's machine for the real program: home, data and keyring folders that outlive one start of
// the browser and an empty settings file, with nothing naming a back end, so that the browser starts
// its own. signInLocally goes through the onboarding as the user does: "Get Started", the local
// sign-in page, the permissions page.

#include "platform/core/GObjectPtr.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace kv::test {

// Sets the session's accessibility switch as the desktop's settings do: on, so that the permissions
// page lets the user go on.
inline bool setAccessibilitySwitch(bool on) {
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

struct FreshMachine {
    TempDir dir;

    FreshMachine() { std::ofstream(dir / "settings.json") << "{}"; }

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
        options.readyTimeout = std::chrono::seconds(60);
        return AppDriver::start(std::move(options));
    }

    std::filesystem::path dataFolder() const { return dir / "home" / ".local" / "share" / "kevolta"; }
};

// Waits until the area shows dark text on the screen: the page's paint can lag its accessibility tree,
// and a screenshot should show what was typed.
inline void waitUntilPainted(const platform::Rect& area) {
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
        std::chrono::seconds(3), std::chrono::milliseconds(50));
}

// Types text into the page's field with this label, after its focus arrived.
inline void fillIn(AppDriver& app, const std::string& label, const std::string& text) {
    auto field = app.find("AXTextField", label, std::chrono::seconds(20), Presence::onScreen);
    ASSERT_TRUE(field) << app.describeTree();
    ASSERT_TRUE(app.clickToFocus(*field)) << label;
    ASSERT_TRUE(app.type(text));
    ASSERT_TRUE(eventually([&] { return app.text(*field, "AXValue") == text; }, std::chrono::seconds(5)))
        << label << " reads " << app.text(*field, "AXValue").value_or("nothing");
    waitUntilPainted(field->frame);
}

// From the first screen to the signed-in browser: "Get Started", the local sign-in page filled in as
// Ada (a screenshot of it under the given name when one is given), the permissions page's "Next".
inline void signInLocally(AppDriver& app, const std::string& pageScreenshot = {}) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(setAccessibilitySwitch(true));
    auto getStarted = app.find("AXButton", "Get Started", 20s, Presence::onScreen);
    ASSERT_TRUE(getStarted) << app.describeTree();
    ASSERT_TRUE(app.click(*getStarted));
    ASSERT_NE(app.process().waitForWindow("Sign in", 15s), 0u) << "no sign-in window";
    ASSERT_NO_FATAL_FAILURE(fillIn(app, "Name", "Ada Lovelace"));
    ASSERT_NO_FATAL_FAILURE(fillIn(app, "E-mail", "ada@example.org"));
    if (!pageScreenshot.empty())
        app.screenshot(pageScreenshot);
    auto signIn = app.find("AXButton", "Sign in", 10s, Presence::onScreen);
    ASSERT_TRUE(signIn) << app.describeTree();
    ASSERT_TRUE(app.click(*signIn));

    auto next = app.find("AXButton", "Next", 30s, Presence::onScreen);
    ASSERT_TRUE(next) << "the permissions page after the sign-in: " << app.describeTree();
    ASSERT_TRUE(eventually([&] { return app.enabled(*next) == true; }, 5s));
    ASSERT_TRUE(app.click(*next));
    ASSERT_TRUE(app.process().waitForEvent({{"event", "menus"}, {"signedIn", true}}, 10s));
}

} // namespace kv::test
