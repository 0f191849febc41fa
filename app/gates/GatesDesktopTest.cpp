// A first start of the browser as a person meets it, with the loopback stub as back end, sign-in
// page and web site, in the dark appearance: the window shows the onboarding introduction; "Get
// Started" opens the sign-in window, whose link signs in and brings the permissions page, where
// "Next" is insensitive while the session's accessibility switch is off. "Allow" turns it on:
// "Allowed" shows and "Next" becomes sensitive, and leads to the browser layout. After logging
// out, "Sign in" stays grey with two of the three boxes ticked, "Terms of Use" shows the site's
// page beside the boxes, and the third box turns the grey button into the sign-in button. The sign-in
// window shows "Loading…" while its page is on the way, and "Try again" when it did not load. A
// user the back end keeps on its waitlist gets the waitlist notice after the onboarding, not the
// browser.
// Screenshots of the screens go to the artefacts folder.

#include "app/services/auth/testing/TokenSigner.h"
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

// One person's machine: the stub with its sign-in and site pages, the token keys, a settings file
// and a keyring.
struct Machine {
    TempDir dir;
    StubServer stub;
    app::testing::TokenSigner signer{app::testing::TokenSigner::KeyType::rsa, "key-g"};
    std::string token = signer.sign(app::testing::userClaims("user-1", "ada@example.org", "Ada Lovelace"));

    // The back end's state of the user once signed in ("active", "waitlist").
    std::string userState;

    explicit Machine(std::string state = "active") : userState(std::move(state)) {
        app::testing::writePublicKeysFile(dir / "keys.json", {{signer.keyId(), signer.publicKeyPEM()}});
        std::ofstream(dir / "settings.json") << "{}";
        serve(html(signInPage()));
    }

    static json html(const std::string& body) {
        return json{{{"headers", {{"Content-Type", "text/html; charset=utf-8"}}}, {"body", body}}};
    }

    std::string signInPage() const {
        return "<!DOCTYPE html><html><head><title>Sign in to Kevolta</title></head><body><p><a "
               "href=\"com.kevolta.KevoltaBrowser://auth#access_token=" +
               token + "\">Continue as Ada</a></p></body></html>";
    }

    // The stub's routes, with these replies for the sign-in page.
    void serve(const json& signInReplies) {
        const std::string termsPage = "<!DOCTYPE html><html><head><title>Terms</title></head><body>"
                                      "<p><a href=\"#all\">Read all terms</a></p></body></html>";
        stub.setScenario(
            {{"routes",
              {{{"method", "GET"}, {"path", "/web-sign-in"}, {"replies", signInReplies}},
               {{"method", "GET"}, {"path", "/browser/terms"}, {"replies", html(termsPage)}},
               {{"method", "POST"}, {"path", "/v1/users"}, {"replies", {{{"status", 200}}}}},
               {{"method", "GET"},
                {"path", "/v1/user/user-1"},
                {"replies", {{{"json", {{"user-1", {{"ageConfirmed", true}, {"state", userState}}}}}}}}}}}});
    }

    // The desktop prefers the dark appearance (GTK's own settings file in a private folder).
    std::unique_ptr<AppDriver> start() {
        AppDriverOptions options;
        std::filesystem::create_directories(dir / "config" / "gtk-3.0");
        std::ofstream(dir / "config" / "gtk-3.0" / "settings.ini")
            << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
        options.environment.emplace_back("XDG_CONFIG_HOME", (dir / "config").string());
        // A desktop whose toolkits follow the accessibility switch.
        options.environment.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0");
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

// Waits until the area shows the page's white background: the accessibility tree can be ahead of
// the paint.
void waitUntilPainted(AppDriver& app, const platform::Rect& area) {
    auto capture = platform::X11ScreenCapture::open();
    if (!capture)
        return;
    eventually(
        [&] {
            auto image = capture->captureWindow(app.window());
            if (!image)
                return false;
            const int x = int(area.center().x);
            const int y = int(area.center().y - area.height());
            if (x < 0 || y < 0 || x >= image->width() || y >= image->height())
                return false;
            const auto p = image->pixel(x, y);
            return p.r > 200 && p.g > 200 && p.b > 200;
        },
        3s, 50ms);
}

// Clicks the stub sign-in page's link once the sign-in window shows it.
void signInOnThePage(AppDriver& app) {
    ASSERT_NE(app.process().waitForWindow("Sign in", 15s), 0u) << "no sign-in window";
    auto link = app.find("AXLink", "Continue as Ada", 20s);
    ASSERT_TRUE(link) << app.describeTree();
    ASSERT_TRUE(app.click(*link));
}

// The account step's button, which opens the sign-in window.
void continueToSignIn(AppDriver& app) {
    auto toSignIn = shown(app, "AXButton", "Continue to sign-in", 20s);
    ASSERT_TRUE(toSignIn) << "the account step: " << app.describeTree();
    app.screenshot("account-step");
    ASSERT_TRUE(app.click(*toSignIn));
}

// The account step: its button opens the sign-in window, where the page's link signs in.
void signInAtTheAccountStep(AppDriver& app) {
    ASSERT_NO_FATAL_FAILURE(continueToSignIn(app));
    ASSERT_NO_FATAL_FAILURE(signInOnThePage(app));
}

TEST(GatesDesktopTest, ADesktopWithoutAccessibilityGoesOnFromThePermissionsPageAndOnboardingStaysDone) {
    KV_REQUIRE_DESKTOP();
    Machine machine;
    ASSERT_TRUE(setAccessibilitySwitch(false));
    {
        auto app = machine.start();
        auto getStarted = shown(*app, "AXButton", "Get Started", 20s);
        ASSERT_TRUE(getStarted) << app->describeTree();
        ASSERT_TRUE(app->click(*getStarted));
        ASSERT_NO_FATAL_FAILURE(signInAtTheAccountStep(*app));
        auto next = shown(*app, "AXButton", "Next", 20s);
        ASSERT_TRUE(next) << "the permissions page: " << app->describeTree();
        EXPECT_EQ(app->enabled(*next), false);
        auto without = shown(*app, "AXButton", "Continue without accessibility", 0s);
        ASSERT_TRUE(without) << app->describeTree();
        app->screenshot("permissions-without-accessibility");
        ASSERT_TRUE(app->click(*without));
        EXPECT_TRUE(shown(*app, "AXTextField", "Address", 20s)) << "the browser: " << app->describeTree();
        EXPECT_TRUE(shown(*app, "AXStaticText", "A", 0s)) << "signed in: " << app->describeTree();
        EXPECT_FALSE(shown(*app, "AXButton", "Next", 0s));
        // Stored before this start ends.
        EXPECT_TRUE(eventually(
            [&] {
                std::ifstream in(machine.dir / "settings.json");
                const auto stored = json::parse(in, nullptr, false);
                return stored.is_object() && stored.value("onboardingFinished", false);
            },
            10s, 50ms));
    }
    // The next start goes straight to the browser.
    auto again = machine.start();
    EXPECT_TRUE(shown(*again, "AXTextField", "Address", 30s)) << again->describeTree();
    EXPECT_FALSE(shown(*again, "AXButton", "Get Started", 0s));
}

TEST(GatesDesktopTest, AWaitlistedUserIsToldSoOnceOnboardingEndsAndNotGivenTheBrowser) {
    KV_REQUIRE_DESKTOP();
    Machine machine("waitlist");
    ASSERT_TRUE(setAccessibilitySwitch(false));
    auto app = machine.start();
    auto getStarted = shown(*app, "AXButton", "Get Started", 20s);
    ASSERT_TRUE(getStarted) << app->describeTree();
    ASSERT_TRUE(app->click(*getStarted));
    ASSERT_NO_FATAL_FAILURE(signInAtTheAccountStep(*app));
    auto without = shown(*app, "AXButton", "Continue without accessibility", 20s);
    ASSERT_TRUE(without) << "the permissions page: " << app->describeTree();
    ASSERT_TRUE(app->click(*without));
    EXPECT_TRUE(shown(*app, "AXStaticText",
                      "You're currently in the waitlist, please contact Kevolta Team for more information.",
                      20s))
        << app->describeTree();
    EXPECT_FALSE(shown(*app, "AXTextField", "Address", 0s));
    app->screenshot("waitlist");
}

TEST(GatesDesktopTest, OnboardingWithTheAccessibilityStepThenTheAgeConfirmationAfterALogOut) {
    KV_REQUIRE_DESKTOP();
    Machine machine;
    ASSERT_TRUE(setAccessibilitySwitch(false));
    auto app = machine.start();
    auto getStarted = shown(*app, "AXButton", "Get Started", 20s);
    ASSERT_TRUE(getStarted) << app->describeTree();
    app->screenshot("introduction");
    ASSERT_TRUE(app->click(*getStarted));
    ASSERT_NO_FATAL_FAILURE(signInAtTheAccountStep(*app));
    // The sign-in page is the configured back end's: its window asked for it with that back end's token.
    std::size_t withToken = 0;
    for (const auto& seen : machine.stub.requests())
        withToken += seen.value("path", "") == "/web-sign-in" && seen.value("method", "") == "GET" &&
                     seen["headers"].value("authorization", "") == "Bearer stub-production-token";
    EXPECT_EQ(withToken, 1u);

    auto next = shown(*app, "AXButton", "Next", 20s);
    ASSERT_TRUE(next) << "the permissions page: " << app->describeTree();
    auto allow = shown(*app, "AXButton", "Allow");
    ASSERT_TRUE(allow) << app->describeTree();
    EXPECT_EQ(app->enabled(*next), false) << "Next waits for the accessibility switch";
    ASSERT_TRUE(app->click(*allow));
    EXPECT_TRUE(shown(*app, "AXButton", "Allowed", 3s)) << app->describeTree();
    EXPECT_TRUE(becomes(*app, *next, true));
    app->screenshot("permissions-allowed");
    ASSERT_TRUE(app->click(*next));

    // The browser layout, with the account badge showing the user's initial.
    auto account = shown(*app, "AXStaticText", "A");
    ASSERT_TRUE(account) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXTextField", "Address", 0s));
    ASSERT_TRUE(app->click(*account));
    auto logOut = shown(*app, "AXButton", "Log out");
    ASSERT_TRUE(logOut) << app->describeTree();
    ASSERT_TRUE(app->click(*logOut));
    // A popover still opening can drop a click: press again while it still offers the button.
    for (int again = 0; again < 2; ++again) {
        if (eventually([&] { return !shown(*app, "AXButton", "Log out", 0s); }, 3s))
            break;
        if (auto still = shown(*app, "AXButton", "Log out", 0s))
            ASSERT_TRUE(app->click(*still));
    }

    auto over18 = shown(*app, "AXCheckBox", "I am over 18 years old");
    ASSERT_TRUE(over18) << "the age confirmation: " << app->describeTree();
    auto privacy = shown(*app, "AXCheckBox", "I accept Privacy Policy", 0s);
    auto grey = shown(*app, "AXButton", "Sign in", 0s);
    ASSERT_TRUE(privacy && grey) << app->describeTree();
    EXPECT_EQ(app->enabled(*grey), false);
    ASSERT_TRUE(app->click(*over18));
    ASSERT_TRUE(app->click(*privacy));

    auto termsLink = shown(*app, "AXButton", "Terms of Use", 0s);
    ASSERT_TRUE(termsLink) << app->describeTree();
    ASSERT_TRUE(app->click(*termsLink));
    auto onPage = shown(*app, "AXLink", "Read all terms", 10s);
    EXPECT_TRUE(onPage) << "the site's page: " << app->describeTree();
    EXPECT_EQ(machine.requestsTo("/browser/terms"), 1u);
    // By now the two ticks have long been taken.
    EXPECT_EQ(app->enabled(*grey), false) << "two boxes leave the sign-in grey";

    // The page beside the boxes moved them.
    auto terms = shown(*app, "AXCheckBox", "I accept Terms of Use", 0s);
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
    if (onPage)
        waitUntilPainted(*app, onPage->frame);
    app->screenshot("age-confirmation");
}

TEST(GatesDesktopTest, TheSignInWindowShowsItsProgressAndOffersAnotherTryWhenThePageFails) {
    KV_REQUIRE_DESKTOP();
    Machine machine;
    machine.serve({{{"drop", "before_headers"}}});
    auto app = machine.start();
    auto getStarted = shown(*app, "AXButton", "Get Started", 20s);
    ASSERT_TRUE(getStarted) << app->describeTree();
    ASSERT_TRUE(app->click(*getStarted));
    ASSERT_NO_FATAL_FAILURE(continueToSignIn(*app));
    ASSERT_NE(app->process().waitForWindow("Sign in", 15s), 0u) << "no sign-in window";
    auto retry = shown(*app, "AXButton", "Try again", 20s);
    ASSERT_TRUE(retry) << "a page that did not load: " << app->describeTree();
    app->screenshot("sign-in-failed");

    // The page's reply comes late: the window shows that it loads, then the page.
    auto late = Machine::html(machine.signInPage());
    late[0]["delay_ms"] = 6000;
    machine.serve(late);
    const std::size_t before = machine.requestsTo("/web-sign-in");
    ASSERT_TRUE(app->click(*retry));
    ASSERT_TRUE(eventually([&] { return machine.requestsTo("/web-sign-in") > before; }, 10s));
    EXPECT_TRUE(shown(*app, "AXStaticText", "Loading\u2026", 3s)) << app->describeTree();
    app->screenshot("sign-in-loading");
    EXPECT_TRUE(shown(*app, "AXLink", "Continue as Ada", 20s)) << app->describeTree();
    EXPECT_FALSE(shown(*app, "AXStaticText", "Loading\u2026", 0s)) << "the page replaced the progress";
    app->screenshot("sign-in-page");
}

} // namespace
} // namespace kv::test
