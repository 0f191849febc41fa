// A person signing in through the view host's sign-in view: "Sign in" opens the sign-in window on the
// stub's sign-in page; the page's link to the callback scheme closes it, the host shows signedIn and
// the rebuilt button reads the user's name; a restart restores the user from the file-backed
// keyring. Closing the window instead leaves "Sign in". Neither the program's standard output nor its
// log ever holds the token. A screenshot of the sign-in window is saved for review.

#include "app/services/auth/testing/TokenSigner.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Drives the host as a separate program and checks it from outside. The fixture signs one token,
// plants it in the link of the page its stub serves, and passes the stub's address and its own
// file paths to the program through environment variables. The tests then act through the
// accessibility tree and follow progress in the program's events, its X11 windows, the requests
// the stub recorded and the files left on disk. Those files are the state that two starts share,
// so the fixture has to be built before a driver and outlive it.
const char* hostTitle = "Sign-in Host";

// A file that is absent or can't be opened reads as an empty string, so callers can poll before
// the program has written anything.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One person's machine: the stub back end with its sign-in page, the token keys, and a keyring,
// settings, output and log that outlive each start of the host.
struct SignInMachine {
    TempDir dir;
    StubServer stub;
    app::testing::TokenSigner signer{app::testing::TokenSigner::KeyType::rsa, "key-1"};
    // Members are initialised in declaration order, so the signer has to stay above the token, and
    // both are ready when the constructor body builds the page.
    std::string token = signer.sign(app::testing::userClaims("user-1", "ada@example.org", "Ada Lovelace"));

    SignInMachine() {
        app::testing::writePublicKeysFile(dir / "keys.json", {{signer.keyId(), signer.publicKeyPEM()}});
        // The temporary stream closes at the end of the statement, so the settings are on disk
        // before a program can start. The debug setting matters to the first test, which looks for
        // a debug line in the log.
        std::ofstream(dir / "settings.json") << R"({"showDebug": true, "showWarning": true})";
        const std::string page = "<!DOCTYPE html><html><head><title>Sign in to Kevolta</title></head><body>"
                                 "<h1>Sign in to Kevolta</h1><p><a href=\"com.kevolta.KevoltaBrowser://auth#"
                                 "access_token=" +
                                 token + "\">Continue as Ada</a></p></body></html>";
        // In these nested lists, a group made up of pairs that begin with a string becomes a JSON
        // object, and other groups become arrays. The extra braces around each reply therefore
        // make a list of one reply; with one pair fewer, "replies" would turn into an object.
        stub.setScenario(
            {{"routes",
              {{{"method", "GET"},
                {"path", "/web-sign-in"},
                {"replies", {{{"headers", {{"Content-Type", "text/html; charset=utf-8"}}}, {"body", page}}}}},
               {{"method", "POST"}, {"path", "/v1/users"}, {"replies", {{{"status", 200}}}}},
               {{"method", "GET"},
                {"path", "/v1/user/user-1"},
                {"replies", {{{"json", {{"user-1", {{"ageConfirmed", true}, {"state", "active"}}}}}}}}}}}});
    }

    std::unique_ptr<AppDriver> start() {
        return AppDriver::start({
            .program = uiKitHostProgram(),
            .arguments = {"--show", "sign-in", "--title", hostTitle},
            .environment =
                {
                    {"KV_APP_SERVER_PRODUCTIONURL", stub.baseUrl()},
                    {"KV_APP_SERVER_PRODUCTIONTOKEN", "stub-production-token"},
                    {"KV_APP_AUTH_SIGNINHOST", stub.baseUrl()},
                    {"KV_APP_AUTH_PUBLICKEYSFILE", (dir / "keys.json").string()},
                    {"SECRET_FILE_TEST_PATH", (dir / "keyring").string()},
                    {"KV_SETTINGS_FILE", (dir / "settings.json").string()},
                    {"KEVOLTA_APP_LOG", (dir / "app.log").string()},
                    {"KV_FIXTURE_STDOUT", (dir / "stdout.txt").string()},
                },
            .windowTitle = hostTitle,
        });
    }

    std::string output() { return readFile(dir / "stdout.txt"); }
    std::string log() { return readFile(dir / "app.log"); }
};

// Counts the matching events of the whole run so far, not just those after the call. To wait for
// one more, a caller passes the earlier total plus one, as the second test does with 2 and then 3.
bool waitForCount(AppDriver& app, const json& pattern, std::size_t count,
                  std::chrono::milliseconds timeout = 20s) {
    return eventually([&] { return app.process().eventsMatching(pattern).size() >= count; }, timeout);
}

// Whether the page area below the header bar holds dark pixels (the page's text).
bool showsText(const platform::Image& image) {
    // Skips the top 60 rows and samples every second pixel both ways, a quarter of the rest. An
    // image 60 rows high or less has nothing to sample and gives false.
    for (int y = 60; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const auto p = image.pixel(x, y);
            // All three channels must be below 80: (79, 79, 79) counts as text, a saturated (200,
            // 0, 0) does not.
            if (p.r < 80 && p.g < 80 && p.b < 80)
                return true;
        }
    return false;
}

// Saves the window once the page is painted (the accessibility tree can be ahead of the paint).
std::filesystem::path screenshotOfPage(unsigned long window, const std::string& name) {
    auto capture = platform::X11ScreenCapture::open();
    if (!capture)
        return {};
    std::optional<platform::Image> image;
    // The result is ignored on purpose of the fallback below: if no text shows within 10 seconds,
    // the last image captured is still saved. A failed capture keeps the earlier image and is
    // tried again.
    eventually(
        [&] {
            auto captured = capture->captureWindow(window);
            if (!captured)
                return false;
            image = std::move(*captured);
            return showsText(*image);
        },
        10s, 100ms);
    if (!image)
        return {};
    auto png = image->encodePng();
    if (!png)
        return {};
    const auto file = artefactDir() / (name + ".png");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return file;
}

TEST(SignInDesktopTest, SigningInOnThePageThenRestoringAfterARestart) {
    KV_REQUIRE_DESKTOP();
    SignInMachine machine;
    {
        auto app = machine.start();
        ASSERT_TRUE(app->process().waitForEvent({{"event", "sign-in-view"}, {"label", "Sign in"}}));
        // The keyring path lies in a fresh directory, so this first start has no user to restore.
        ASSERT_TRUE(waitForCount(*app, {{"event", "auth-state"}, {"state", "waiting"}}, 2))
            << "the restore found nothing";
        auto button = app->find("AXButton", "Sign in");
        ASSERT_TRUE(button) << app->describeTree();
        ASSERT_TRUE(app->click(*button));

        // The host's own title is spelt with a hyphen, "Sign-in Host", so it can't be taken for
        // this window.
        const auto window = app->process().waitForWindow("Sign in", 15s);
        ASSERT_NE(window, 0u) << "no sign-in window";
        auto link = app->find("AXLink", "Continue as Ada", 30s);
        ASSERT_TRUE(link) << app->describeTree();
        // Must come before the click, since following the link closes the window being captured.
        EXPECT_FALSE(screenshotOfPage(window, "sign-in-window").empty());
        ASSERT_TRUE(app->click(*link));

        EXPECT_TRUE(app->process().waitForEvent({{"event", "auth-state"}, {"state", "signedIn"}}, 20s));
        EXPECT_TRUE(app->process().waitForEvent({{"event", "sign-in-view"}, {"label", "Ada Lovelace"}}, 20s));
        EXPECT_TRUE(app->find("AXButton", "Ada Lovelace", 10s, Presence::onScreen)) << app->describeTree();
        EXPECT_TRUE(eventually([&] { return x11WindowsOf(app->process().pid(), "Sign in").empty(); }, 10s))
            << "the sign-in window closed";
        EXPECT_FALSE(app->screenshot("signed-in").empty());

        const auto requests = machine.stub.requests();
        // Stops the test before the indexing below if a request is absent; later extra requests
        // are allowed.
        ASSERT_GE(requests.size(), 3u);
        EXPECT_EQ(requests[0]["path"], "/web-sign-in");
        EXPECT_EQ(requests[0]["query"], "switchAccount=true");
        EXPECT_EQ(requests[1]["path"], "/v1/users");
        EXPECT_EQ(requests[1]["json"]["email"], "ada@example.org");
        EXPECT_EQ(requests[2]["path"], "/v1/user/user-1");
    }
    {
        // The first driver has gone out of scope. Nothing is clicked this time, so the signed-in
        // state has to come from what the first run stored.
        auto app = machine.start();
        EXPECT_TRUE(app->process().waitForEvent({{"event", "auth-state"}, {"state", "signedIn"}}, 20s))
            << "the stored token was restored";
        EXPECT_TRUE(app->process().waitForEvent({{"event", "sign-in-view"}, {"label", "Ada Lovelace"}}, 20s));
        EXPECT_TRUE(app->find("AXButton", "Ada Lovelace", 10s, Presence::onScreen)) << app->describeTree();
    }
    const auto output = machine.output();
    const auto log = machine.log();
    // These finds also give the absence checks below their meaning, because an empty output or log
    // would pass those.
    EXPECT_NE(output.find("User access token saved to keychain!"), std::string::npos) << output;
    EXPECT_NE(output.find("token: <redacted>"), std::string::npos) << output;
    EXPECT_NE(output.find("restoring"), std::string::npos) << output;
    EXPECT_NE(log.find("User ID: user-1"), std::string::npos) << "debug lines were written: " << log;
    // Neither the whole token nor any of its three parts appears anywhere.
    for (const auto& text : {output, log}) {
        EXPECT_EQ(text.find(machine.token), std::string::npos);
        // Catches the callback address being written out even where the token in it was cut or
        // masked.
        EXPECT_EQ(text.find("access_token"), std::string::npos);
        std::size_t start = 0;
        for (int part = 0; part < 3; ++part) {
            // For "aaa.bbb.cc" the dots are at 3 and 7, giving "aaa", then "bbb" from 4, then "cc"
            // from 8, where no dot is left and the rest is taken. The last addition wraps to 0,
            // which is harmless as the loop ends there.
            const auto end = machine.token.find('.', start);
            const auto piece =
                machine.token.substr(start, end == std::string::npos ? std::string::npos : end - start);
            EXPECT_EQ(text.find(piece), std::string::npos) << "token part " << part;
            start = end + 1;
        }
    }
}

TEST(SignInDesktopTest, ClosingTheSignInWindowLeavesSignIn) {
    KV_REQUIRE_DESKTOP();
    SignInMachine machine;
    auto app = machine.start();
    ASSERT_TRUE(waitForCount(*app, {{"event", "auth-state"}, {"state", "waiting"}}, 2));
    auto button = app->find("AXButton", "Sign in");
    ASSERT_TRUE(button) << app->describeTree();
    ASSERT_TRUE(app->click(*button));
    ASSERT_NE(app->process().waitForWindow("Sign in", 15s), 0u);
    // Waits for the link so that the window is closed on a loaded page, not during loading.
    ASSERT_TRUE(app->find("AXLink", "Continue as Ada", 30s)) << "the page loaded";
    auto close = app->find("AXButton", "Close", 10s, Presence::onScreen);
    ASSERT_TRUE(close) << app->describeTree();
    ASSERT_TRUE(app->click(*close));
    // Two such events came before the click, so the third reports the return to waiting after the
    // sign-in was given up.
    EXPECT_TRUE(waitForCount(*app, {{"event", "auth-state"}, {"state", "waiting"}}, 3));
    EXPECT_TRUE(eventually([&] { return x11WindowsOf(app->process().pid(), "Sign in").empty(); }, 10s));
    EXPECT_TRUE(app->find("AXButton", "Sign in", 5s, Presence::onScreen)) << app->describeTree();
    // Looks over the whole run, so even a brief signed-in state would fail here.
    EXPECT_TRUE(app->process().eventsMatching({{"event", "auth-state"}, {"state", "signedIn"}}).empty());
    // Reads the file anew at each try, since the line may reach it after the event was seen.
    EXPECT_TRUE(
        eventually([&] { return machine.output().find("Authentication error: ") != std::string::npos; }, 5s))
        << machine.output();
}

} // namespace
} // namespace kv::test
