// A first start of the browser as a person meets it, with the loopback stub as back end and sign-in
// page: the window shows the onboarding introduction; "Get Started" opens the sign-in window, whose
// link signs in and brings the permissions page, where "Next" stays insensitive while the session's
// accessibility switch is off. "Allow" turns it on: "Allowed" shows and "Next" becomes sensitive
// within about a second, and follows the switch off and on again. "Next" leads to the browser
// layout. After logging out, "Sign in" stays grey until the third box is ticked, "Terms of Use"
// shows the site's page beside the boxes, and signing in again leads back to the browser. A
// relaunch, with the back end now holding the account on its waitlist, skips onboarding and shows
// the waitlist notice. Screenshots of each screen go to the artefacts folder: the first start in
// the dark appearance (the onboarding's starry background), the relaunch in the light one.

#include "app/services/auth/testing/TokenSigner.h"
#include "llm/Configuration.h"
#include "platform/core/GObjectPtr.h"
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
using nlohmann::json;

// Sets the session's accessibility switch as the desktop's settings do.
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

json userRoute(const std::string& state) {
    return {{"method", "GET"},
            {"path", "/v1/user/user-1"},
            {"replies", {{{"json", {{"user-1", {{"ageConfirmed", true}, {"state", state}}}}}}}}};
}

enum class Look { light, dark };

// One person's machine: the stub with its sign-in and site pages, the token keys, a settings file
// and a keyring that outlive each start.
struct Machine {
    TempDir dir;
    StubServer stub;
    app::testing::TokenSigner signer{app::testing::TokenSigner::KeyType::rsa, "key-g"};
    std::string token = signer.sign(app::testing::userClaims("user-1", "ada@example.org", "Ada Lovelace"));

    Machine() {
        app::testing::writePublicKeysFile(dir / "keys.json", {{signer.keyId(), signer.publicKeyPEM()}});
        std::ofstream(dir / "settings.json") << "{}";
        setUserState("active");
    }

    void setUserState(const std::string& state) {
        const std::string signInPage =
            "<!DOCTYPE html><html><head><title>Sign in to Kevolta</title></head><body><p><a "
            "href=\"com.kevolta.KevoltaBrowser://auth#access_token=" +
            token + "\">Continue as Ada</a></p></body></html>";
        const std::string termsPage = "<!DOCTYPE html><html><head><title>Terms</title></head><body>"
                                      "<p><a href=\"#all\">Read all terms</a></p></body></html>";
        auto html = [](const std::string& body) {
            return json{{{"headers", {{"Content-Type", "text/html; charset=utf-8"}}}, {"body", body}}};
        };
        stub.setScenario({{"routes",
                           {{{"method", "GET"}, {"path", "/web-sign-in"}, {"replies", html(signInPage)}},
                            {{"method", "GET"}, {"path", "/browser/terms"}, {"replies", html(termsPage)}},
                            {{"method", "POST"}, {"path", "/v1/users"}, {"replies", {{{"status", 200}}}}},
                            userRoute(state)}}});
    }

    // dark: the desktop prefers the dark appearance (GTK's own settings file in a private folder).
    std::unique_ptr<AppDriver> start(Look look) {
        AppDriverOptions options;
        if (look == Look::dark) {
            std::filesystem::create_directories(dir / "config" / "gtk-3.0");
            std::ofstream(dir / "config" / "gtk-3.0" / "settings.ini")
                << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
            options.environment.emplace_back("XDG_CONFIG_HOME", (dir / "config").string());
        }
        options.program = binaryDir() / "app" / "kevolta";
        const std::string host = stub.baseUrl().substr(std::string("http://").size());
        const std::pair<const char*, std::string> entries[] = {
            {"app.server.productionURL", stub.baseUrl()},
            {"app.server.productionToken", "stub-production-token"},
            {"app.auth.signInHost", stub.baseUrl()},
            {"app.auth.publicKeysFile", (dir / "keys.json").string()},
            {"app.website.host", host},
            {"app.website.allowLoopbackHttp", "true"},
        };
        for (const auto& [key, value] : entries)
            options.environment.emplace_back(llm::environmentName(key), value);
        options.environment.emplace_back("KV_SETTINGS_FILE", (dir / "settings.json").string());
        options.environment.emplace_back("SECRET_FILE_TEST_PATH", (dir / "secrets.keyring").string());
        options.environment.emplace_back("KV_APPLICATION_ID",
                                         "com.kevolta.KevoltaBrowser.g" + std::to_string(getpid()));
        options.readyTimeout = 60s;
        return AppDriver::start(std::move(options));
    }

    std::size_t requestsTo(const std::string& path) const {
        std::size_t count = 0;
        for (const auto& seen : stub.requests())
            count += seen.value("path", "") == path;
        return count;
    }
};

std::optional<FoundWidget> shown(AppDriver& app, const std::string& role, const std::string& name,
                                 std::chrono::milliseconds timeout = 10s) {
    return app.find(role, name, timeout, Presence::onScreen);
}

// Whether the widget's sensitivity reaches `enabled` within the time.
bool becomes(AppDriver& app, const FoundWidget& widget, bool enabled,
             std::chrono::milliseconds timeout = 3s) {
    return eventually([&] { return app.enabled(widget) == enabled; }, timeout, 50ms);
}

// Clicks the stub sign-in page's link once the sign-in window shows it.
void signInOnThePage(AppDriver& app) {
    ASSERT_NE(app.process().waitForWindow("Sign in", 15s), 0u) << "no sign-in window";
    auto link = app.find("AXLink", "Continue as Ada", 20s);
    ASSERT_TRUE(link) << app.describeTree();
    ASSERT_TRUE(app.click(*link));
}

TEST(GatesDesktopTest, OnboardingThenTheAgeConfirmationThenTheWaitlistAfterARelaunch) {
    KV_REQUIRE_DESKTOP();
    Machine machine;
    ASSERT_TRUE(setAccessibilitySwitch(false));
    {
        auto app = machine.start(Look::dark);
        auto getStarted = shown(*app, "AXButton", "Get Started", 20s);
        ASSERT_TRUE(getStarted) << app->describeTree();
        EXPECT_FALSE(shown(*app, "AXTextField", "Address", 0s)) << "the browser waits behind the onboarding";
        app->screenshot("introduction");
        ASSERT_TRUE(app->click(*getStarted));
        signInOnThePage(*app);

        auto next = shown(*app, "AXButton", "Next", 20s);
        ASSERT_TRUE(next) << "the permissions page: " << app->describeTree();
        auto allow = shown(*app, "AXButton", "Allow");
        ASSERT_TRUE(allow) << app->describeTree();
        EXPECT_TRUE(becomes(*app, *next, false)) << "Next waits for the accessibility switch";
        app->screenshot("permissions");

        ASSERT_TRUE(app->click(*allow));
        EXPECT_TRUE(shown(*app, "AXButton", "Allowed", 3s)) << app->describeTree();
        EXPECT_TRUE(becomes(*app, *next, true));
        ASSERT_TRUE(setAccessibilitySwitch(false));
        EXPECT_TRUE(becomes(*app, *next, false)) << "switched off in the session";
        EXPECT_TRUE(shown(*app, "AXButton", "Allow", 2s));
        ASSERT_TRUE(setAccessibilitySwitch(true));
        EXPECT_TRUE(becomes(*app, *next, true)) << "switched on again";
        app->screenshot("permissions-allowed");

        ASSERT_TRUE(app->click(*next));
        ASSERT_TRUE(shown(*app, "AXTextField", "Address", 10s))
            << "the browser layout: " << app->describeTree();

        // The account badge shows the user's initial.
        auto account = shown(*app, "AXStaticText", "A");
        ASSERT_TRUE(account) << app->describeTree();
        ASSERT_TRUE(app->click(*account));
        auto logOut = shown(*app, "AXButton", "Log out");
        ASSERT_TRUE(logOut) << app->describeTree();
        ASSERT_TRUE(app->click(*logOut));

        auto over18 = shown(*app, "AXCheckBox", "I am over 18 years old");
        ASSERT_TRUE(over18) << "the age confirmation: " << app->describeTree();
        auto terms = shown(*app, "AXCheckBox", "I accept Terms of Use");
        auto privacy = shown(*app, "AXCheckBox", "I accept Privacy Policy");
        auto grey = shown(*app, "AXButton", "Sign in");
        ASSERT_TRUE(terms && privacy && grey) << app->describeTree();
        EXPECT_EQ(app->enabled(*grey), false);
        ASSERT_TRUE(app->click(*over18));
        ASSERT_TRUE(app->click(*privacy));
        EXPECT_TRUE(becomes(*app, *grey, false, 300ms)) << "two boxes leave it grey";

        auto termsLink = shown(*app, "AXButton", "Terms of Use");
        ASSERT_TRUE(termsLink) << app->describeTree();
        ASSERT_TRUE(app->click(*termsLink));
        EXPECT_TRUE(shown(*app, "AXLink", "Read all terms", 10s))
            << "the site's page: " << app->describeTree();
        EXPECT_EQ(machine.requestsTo("/browser/terms"), 1u);

        // The page beside the boxes moved them.
        terms = shown(*app, "AXCheckBox", "I accept Terms of Use");
        ASSERT_TRUE(terms);
        ASSERT_TRUE(app->click(*terms));
        std::optional<FoundWidget> signIn;
        ASSERT_TRUE(eventually(
            [&] {
                signIn = shown(*app, "AXButton", "Sign in", 0s);
                return signIn && app->enabled(*signIn) == true;
            },
            3s))
            << "the third box offers the sign-in: " << app->describeTree();
        app->screenshot("age-confirmation");
        ASSERT_TRUE(app->click(*signIn));
        signInOnThePage(*app);
        EXPECT_TRUE(shown(*app, "AXTextField", "Address", 10s)) << "signed in again: " << app->describeTree();
    }
    machine.setUserState("waitlist");
    {
        auto app = machine.start(Look::light);
        EXPECT_TRUE(
            shown(*app, "AXStaticText",
                  "You're currently in the waitlist, please contact Kevolta Team for more information.", 20s))
            << app->describeTree();
        EXPECT_FALSE(app->find("AXButton", "Get Started", 0s)) << "onboarding stays finished";
        app->screenshot("waitlist");
    }
}

} // namespace
} // namespace kv::test
