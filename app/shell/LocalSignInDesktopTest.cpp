// A new user's first start, with nothing configured: no back end, no sign-in host, no token keys. The
// browser starts its own back end; "Get Started" and the account step open the local sign-in page,
// where the user types a name and an e-mail address and signs in; past the permissions page the
// browser shows the signed-in layout with the account badge and the address bar, whose quick settings
// name this computer as the back end, with no region and no ping. A second start on the same machine,
// with a new bearer token for that run, restores the sign-in from the stored token. When the back end
// cannot start, the window says why. The age confirmation shows the terms and the privacy policy from
// the browser's own back end. A web page on another loopback origin that finds the back end's
// port and posts to it changes nothing. Neither the first start nor the next asks the back end for
// something it does not serve.

#include "app/shell/testing/FreshMachine.h"
#include "backend/auth/UserToken.h"
#include "backend/store/Store.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

TEST(LocalSignInDesktopTest, ANewUserSignsInOnTheLocalPageWithNothingConfigured) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(setAccessibilitySwitch(true));
    FreshMachine machine;
    {
        auto app = machine.start();
        const auto local = app->process().waitForEvent({{"event", "local-backend"}});
        ASSERT_TRUE(local && local->contains("url"))
            << "the local back end did not start: " << (local ? local->dump() : "no event");
        const std::string url = (*local)["url"];
        EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;

        ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));

        // The quick settings say the back end is this computer: no remote region, no ping.
        auto badge = shown(*app, "AXStaticText", "A");
        ASSERT_TRUE(badge) << app->describeTree();
        ASSERT_TRUE(app->click(*badge));
        ASSERT_TRUE(shown(*app, "AXButton", "Log out")) << app->describeTree();
        EXPECT_TRUE(shown(*app, "AXStaticText", "This computer", 0s)) << app->describeTree();
        EXPECT_FALSE(app->find("AXMenuItem", "America", 0s)) << app->describeTree();
        EXPECT_EQ(shownTextsWith(*app, "Ping"), std::vector<std::string>{});
        app->screenshot("quick-settings");
    }
    EXPECT_TRUE(std::filesystem::exists(machine.dataFolder() / "signing-key.pem"));

    // The next start has a new bearer token; the stored sign-in still holds.
    auto again = machine.start();
    EXPECT_TRUE(again->process().waitForEvent({{"event", "menus"}, {"signedIn", true}}, 30s))
        << "the stored sign-in was not restored";
    EXPECT_TRUE(shown(*again, "AXTextField", "Address", 20s)) << again->describeTree();
    again->screenshot("restored");
}

// The answers the browser's own back end sent so far, from the program's event log.
std::vector<nlohmann::json> backendAnswers(AppDriver& app) {
    return app.process().eventsMatching({{"event", "backend-answer"}});
}

// Waits until the new page asked for its suggestions, the last request of a start, then gives the
// answers that said the path is unknown (404) or not served under that method (405).
std::optional<std::vector<nlohmann::json>> unservedAfterStart(AppDriver& app) {
    const bool suggested = eventually(
        [&] {
            for (const auto& answer : backendAnswers(app))
                if (answer.value("path", "").ends_with("/recommendation"))
                    return true;
            return false;
        },
        60s);
    if (!suggested)
        return std::nullopt;
    std::vector<nlohmann::json> unserved;
    for (const auto& answer : backendAnswers(app))
        if (const int status = answer.value("status", 0); status == 404 || status == 405)
            unserved.push_back(answer);
    return unserved;
}

TEST(LocalSignInDesktopTest, NeitherTheFirstStartNorTheNextAsksForWhatTheBackEndDoesNotServe) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(setAccessibilitySwitch(true));
    FreshMachine machine;
    {
        auto app = machine.start();
        ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));
        const auto unserved = unservedAfterStart(*app);
        ASSERT_TRUE(unserved) << "the new page never asked for suggestions: "
                              << nlohmann::json(backendAnswers(*app)).dump();
        EXPECT_EQ(nlohmann::json(*unserved), nlohmann::json::array());
    }
    auto again = machine.start();
    ASSERT_TRUE(again->process().waitForEvent({{"event", "menus"}, {"signedIn", true}}, 30s));
    const auto unserved = unservedAfterStart(*again);
    ASSERT_TRUE(unserved) << "the new page never asked for suggestions: "
                          << nlohmann::json(backendAnswers(*again)).dump();
    EXPECT_EQ(nlohmann::json(*unserved), nlohmann::json::array());
}

// Finds open loopback ports near the back end's (a page learns which answer from whether a request
// fails), then sends each what a page can: a profile over the signed-in user's and a new user's, a
// sign-in form, and many requests for the sign-in page. It ends by asking its own server for /done.
std::string hostilePage(uint16_t near, const std::string& userId) {
    const std::string script = R"(
const user = JSON.stringify({id: USER, displayName: "Mallory", email: "mallory@example.net", ageConfirmed: false});
const intruder = JSON.stringify({id: "intruder", displayName: "Intruder", email: "i@example.net", ageConfirmed: true});
const post = (url, body, type) =>
  fetch(url, {method: "POST", mode: "no-cors", headers: {"Content-Type": type}, body}).catch(() => null);
async function attack(base) {
  const tries = [post(base + "/v1/users", user, "text/plain"), post(base + "/v1/users", intruder, "text/plain"),
                 post(base + "/web-sign-in", "nonce=x&name=Mallory&email=mallory%40example.net",
                      "application/x-www-form-urlencoded")];
  for (let i = 0; i < 300; ++i)
    tries.push(fetch(base + "/web-sign-in?switchAccount=true", {mode: "no-cors"}).catch(() => null));
  await Promise.all(tries);
}
(async () => {
  const found = [];
  const probes = [];
  for (let port = FROM; port <= TO; ++port) {
    const base = "http://127.0.0.1:" + port;
    if (base === location.origin) continue;
    probes.push(fetch(base + "/v1/health", {mode: "no-cors"}).then(() => found.push(base), () => null));
  }
  await Promise.all(probes);
  await Promise.all(found.map(attack));
  await fetch("/done?found=" + encodeURIComponent(found.join(" ")));
})();
)";
    auto replaced = [](std::string text, const std::string& name, const std::string& value) {
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
        return text;
    };
    const std::string filled = replaced(replaced(replaced(script, "USER", nlohmann::json(userId).dump()),
                                                 "FROM", std::to_string(std::max(1024, int(near) - 200))),
                                        "TO", std::to_string(std::min(65535, int(near) + 200)));
    return "<!DOCTYPE html><html><head><title>Prizes</title></head><body><p>You won</p><script>" + filled +
           "</script></body></html>";
}

std::optional<backend::UserProfile> storedProfile(const std::filesystem::path& folder,
                                                  const std::string& id) {
    auto store = backend::Store::open(folder);
    if (!store)
        return std::nullopt;
    auto profile = (*store)->userProfile(id);
    return profile ? *profile : std::nullopt;
}

TEST(LocalSignInDesktopTest, APageOnAnotherLoopbackOriginThatFindsTheBackEndChangesNothing) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(setAccessibilitySwitch(true));
    FreshMachine machine;
    auto app = machine.start();
    const auto local = app->process().waitForEvent({{"event", "local-backend"}});
    ASSERT_TRUE(local && local->contains("url")) << (local ? local->dump() : "no event");
    const std::string url = (*local)["url"];
    const auto port = uint16_t(std::stoi(url.substr(url.rfind(':') + 1)));
    ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));

    // The browser keeps the user's profile through its own back end, with the run's token.
    const std::string userId = backend::localUserId("ada@example.org");
    std::optional<backend::UserProfile> before;
    ASSERT_TRUE(
        eventually([&] { return (before = storedProfile(machine.dataFolder(), userId)).has_value(); }, 20s))
        << "the browser's profile never reached its back end";

    StubServer pages;
    pages.setScenario({{"routes",
                        {{{"method", "GET"},
                          {"path", "/prizes.html"},
                          {"replies",
                           {{{"headers", {{"Content-Type", "text/html; charset=utf-8"}}},
                             {"body", hostilePage(port, userId)}}}}},
                         {{"method", "GET"}, {"path", "/done"}, {"replies", {{{"status", 204}}}}}}}});
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, pages.url("/prizes.html")));
    nlohmann::json done;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& seen : pages.requests())
                if (seen.value("path", "") == "/done")
                    done = seen;
            return !done.is_null();
        },
        60s))
        << "the page did not finish its scan";
    // The page did find the back end: its requests reached it and were refused.
    EXPECT_NE(done.dump().find(std::to_string(port)), std::string::npos) << done.dump();
    app->screenshot("hostile-page");

    const auto after = storedProfile(machine.dataFolder(), userId);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->displayName, before->displayName);
    EXPECT_EQ(after->email, before->email);
    EXPECT_EQ(after->ageConfirmed, before->ageConfirmed);
    EXPECT_FALSE(storedProfile(machine.dataFolder(), "intruder"));
    // The user's sign-in holds.
    EXPECT_TRUE(shown(*app, "AXStaticText", "A", 5s)) << app->describeTree();
}

TEST(LocalSignInDesktopTest, ABackEndThatCannotStartIsExplainedInTheWindow) {
    KV_REQUIRE_DESKTOP();
    FreshMachine machine;
    // A file where the data folder should be.
    std::ofstream(machine.dir / "data") << "not a folder";
    auto app = machine.start(machine.dir / "data");
    const auto local = app->process().waitForEvent({{"event", "local-backend"}});
    ASSERT_TRUE(local && local->contains("problem")) << (local ? local->dump() : "no event");
    EXPECT_NE((*local)["problem"].get<std::string>().find("Not a directory"), std::string::npos)
        << local->dump();
    EXPECT_TRUE(shown(*app, "AXStaticText", "The browser\u2019s back end did not start", 20s))
        << app->describeTree();
    app->screenshot("back-end-problem");
}

TEST(LocalSignInDesktopTest, TheTermsAndThePrivacyPolicyAreReadFromTheBackEndWhereTheyAreAsked) {
    KV_REQUIRE_DESKTOP();
    // Past the onboarding, nobody signed in: the age confirmation, with no web site configured.
    FreshMachine machine(nlohmann::json{{"onboardingFinished", true}});
    auto app = machine.start();
    auto termsLink = shown(*app, "AXButton", "Terms of Use", 30s);
    ASSERT_TRUE(termsLink) << "the age confirmation: " << app->describeTree();
    ASSERT_TRUE(app->click(*termsLink));
    EXPECT_TRUE(
        app->findPageText("This browser runs with its built-in back end, on this computer. There is no "
                          "service behind it: the account you sign in with is kept on this computer "
                          "and belongs to no one else.",
                          20s))
        << app->describeTree();
    EXPECT_TRUE(shownTextsWith(*app, "cannot be shown").empty());
    app->screenshot("terms-from-the-back-end");

    auto privacyLink = shown(*app, "AXButton", "Privacy Policy", 0s);
    ASSERT_TRUE(privacyLink) << app->describeTree();
    ASSERT_TRUE(app->click(*privacyLink));
    EXPECT_TRUE(app->findPageText(
        "The built-in back end keeps what it keeps on this computer, in your data folder: the name and "
        "e-mail "
        "address you sign in with, and what the browser keeps through it, such as saved actions and examples "
        "of earlier tasks. Your sign-in is kept in your keyring, or only while the browser runs when the "
        "desktop has none.",
        20s))
        << app->describeTree();
    app->screenshot("privacy-from-the-back-end");
}

} // namespace
} // namespace kv::test
