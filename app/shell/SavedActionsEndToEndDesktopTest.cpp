// Saved actions end to end in the program's own window: a restored user's saved actions come from
// the loopback stub; on the Go page the person opens the Library, types "click go" into the query
// field and sees the matching saved action (and not the other one), presses Replay, the stored
// program clicks Go in the selected tab, the chat shows "Replay finished!", a thumbs up counts the
// replay (the row's badge reads 1/1 in the Library) and the stub hears the "success": true post.

#include "app/services/auth/KevoltaUser.h"
#include "app/services/auth/KeychainItems.h"
#include "app/services/auth/testing/TokenSigner.h"
#include "llm/Configuration.h"
#include "platform/input/Keysym.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace keys = platform::keysym;

// Signs a user in before the program starts: a token signed with this key goes into a file keyring
// that the program later opens through the same environment. The test declares it ahead of the
// running program, so it is destroyed after it.
struct Keyring {
    TempDir dir;
    app::testing::TokenSigner signer{app::testing::TokenSigner::KeyType::rsa, "key-s"};

    Keyring() {
        app::testing::writePublicKeysFile(dir / "keys.json", {{signer.keyId(), signer.publicKeyPEM()}});
        // The variables must be set in this process before the keychain is used, so that the token
        // is written to the keyring file in the temporary directory. They stay set after the
        // constructor ends.
        for (const auto& [name, value] : environment())
            ::setenv(name.c_str(), value.c_str(), 1);
        app::LibsecretKeychainItems items;
        app::KeychainService keychain(std::string(app::KeychainService::bundleIdentifier), items);
        app::KevoltaUser::saveAccessToken(
            signer.sign(app::testing::userClaims("user-9", "ada@example.org", "Ada Lovelace")), keychain);
    }
    // Used twice, for this process and for the started program; both must get the same path and
    // password, or the program would not find the token saved here.
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"SECRET_BACKEND", "file"},
                {"SECRET_FILE_TEST_PATH", (dir / "secrets.keyring").string()},
                {"SECRET_FILE_TEST_PASSWORD", "test-only"}};
    }
};

nlohmann::json savedRecord(const std::string& id, const std::string& message, const std::string& code,
                           int rating) {
    return {{"id", id},         {"message", message},
            {"code", code},     {"user_id", "user-9"},
            {"rating", rating}, {"update_time", "Sun, 06 Nov 2022 08:49:37 GMT"}};
}

// The desktop check sits in SetUp because GoogleTest does not run the body of a test whose SetUp
// skips or fails fatally.
class SavedActionsEndToEndDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(SavedActionsEndToEndDesktopTest, TypedQueryListsTheActionAndItsReplayIsLiked) {
    Keyring keyring;
    TempDir dir;
    StubServer stub{[] {
        StubServer::Options options;
        options.staticDir = sourceDir() / "tests" / "fixtures" / "pages";
        return options;
    }()};
    // The stored program opens the Go page, clicks Go, and requests the index page with done=42
    // only if the page then contains "Done: 42". That turns a result inside the tab into a request
    // the stub can be asked about. Dumping each URL as JSON gives it the quotes and escapes of a
    // script string.
    const std::string go = stub.url("/pages/go.html");
    const std::string program = "```javascript\nopen(" + nlohmann::json(go).dump() +
                                ")\nclick(\"Go\")\nif (pageContent().indexOf(\"Done: 42\") >= 0) open(" +
                                nlohmann::json(stub.url("/pages/index.html") + "?done=42").dump() + ")\n```";
    const nlohmann::json actions =
        nlohmann::json::array({savedRecord("action-go", "Click Go", program, 1),
                               savedRecord("action-table", "Book a table", "```\n```", 0)});
    const nlohmann::json ok = {{{"status", 200}, {"json", nlohmann::json::object()}}};
    stub.setScenario(
        {{"routes",
          {{{"method", "POST"}, {"path", "/v1/users"}, {"replies", {{{"status", 200}}}}},
           {{"method", "GET"},
            {"path", "/v1/user/user-9"},
            {"replies", {{{"json", {{"user-9", {{"ageConfirmed", true}, {"state", "active"}}}}}}}}},
           {{"method", "POST"}, {"path", "/queries/user/user-9"}, {"replies", {{{"json", actions}}}}},
           {{"method", "POST"}, {"path", "/bookmark_action/replay"}, {"replies", ok}}}}});
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program is started.
    std::ofstream(dir / "settings.json")
        << nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}}.dump();

    AppDriverOptions options;
    options.program = binaryDir() / "app" / "kevolta";
    options.environment = keyring.environment();
    // Both back ends point at the stub, and the public keys file is the one written by the
    // keyring, matching the key that signed the saved token.
    const std::pair<const char*, std::string> entries[] = {
        {"app.server.productionURL", stub.baseUrl()},
        {"app.server.productionToken", "stub-production-token"},
        {"app.cloudFunctions.origin", stub.baseUrl()},
        {"app.cloudFunctions.token", "stub-functions-token"},
        {"app.auth.publicKeysFile", (keyring.dir / "keys.json").string()},
    };
    for (const auto& [key, value] : entries)
        options.environment.emplace_back(llm::environmentName(key), value);
    options.environment.emplace_back("KV_SETTINGS_FILE", (dir / "settings.json").string());
    // The process id gives each concurrently running test process its own application id; process
    // 4321 gets the ending "s4321".
    options.environment.emplace_back("KV_APPLICATION_ID",
                                     "com.kevolta.KevoltaBrowser.s" + std::to_string(::getpid()));
    options.readyTimeout = 60s;
    auto app = AppDriver::start(std::move(options));
    // Signed-in menus show that the session was restored from the keyring, which the requests for
    // user-9 depend on.
    ASSERT_TRUE(app->process().waitForEvent({{"event", "menus"}, {"signedIn", true}}, 30s));
    auto shown = [&](const std::string& role, const std::string& name,
                     std::chrono::milliseconds timeout = 15s) {
        return app->find(role, name, timeout, Presence::onScreen);
    };

    auto address = shown("AXTextField", "Address", 20s);
    ASSERT_TRUE(address) << app->describeTree();
    // Control+L and Control+A come before the typing so that the URL replaces what the address
    // field holds instead of joining it.
    ASSERT_TRUE(app->press(platform::keysymForCharacter(U'l'), {keys::Control_L}));
    ASSERT_TRUE(app->press(platform::keysymForCharacter(U'a'), {keys::Control_L}));
    ASSERT_TRUE(app->type(go));
    ASSERT_TRUE(app->press(keys::Return));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "loaded"}, {"uri", go}}, 30s));

    auto library = shown("AXButton", "Library");
    ASSERT_TRUE(library) << app->describeTree();
    ASSERT_TRUE(app->click(*library));
    // Seeing the other action listed first gives its later disappearance a meaning: it was there,
    // and the query removed it.
    ASSERT_TRUE(shown("AXStaticText", "Book a table"))
        << "every saved action before typing: " << app->describeTree();
    auto input = shown("AXTextArea", "query");
    ASSERT_TRUE(input) << app->describeTree();
    ASSERT_TRUE(app->click(*input));
    ASSERT_TRUE(app->type("click go"));
    // Each look is short, so the condition can be tried repeatedly within the ten seconds while
    // the list is being filtered.
    EXPECT_TRUE(eventually([&] { return !shown("AXStaticText", "Book a table", 200ms); }, 10s))
        << "the other action is no match";
    // The match must still be listed, since an emptied list would also pass the check above.
    ASSERT_TRUE(shown("AXStaticText", "Click Go"));
    app->screenshot("library-matches");

    auto replay = shown("AXButton", "Replay");
    ASSERT_TRUE(replay) << app->describeTree();
    ASSERT_TRUE(app->click(*replay));
    // The whole recorded request is searched for done=42, so it does not matter which of its
    // fields holds the query string.
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& request : stub.requests())
                if (request.value("path", "") == "/pages/index.html" &&
                    request.dump().find("done=42") != std::string::npos)
                    return true;
            return false;
        },
        60s))
        << "the stored program clicked Go and the page showed Done: 42";
    ASSERT_TRUE(shown("AXStaticText", "Replay finished!", 60s)) << app->describeTree();
    app->screenshot("replay-finished");

    auto thumbsUp = shown("AXButton", "Thumbs up");
    ASSERT_TRUE(thumbsUp) << app->describeTree();
    ASSERT_TRUE(app->click(*thumbsUp));
    // The body is tested for before it is indexed, because indexing a const JSON object with a
    // missing key is undefined. A post without "success" reads as false and does not count as the
    // like.
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& request : stub.requests())
                if (request.value("path", "") == "/bookmark_action/replay" && request.contains("json") &&
                    request["json"].value("success", false) && request["json"].value("id", "") == "action-go")
                    return true;
            return false;
        },
        20s))
        << "the like reached the back end";
    // The button is looked up again, as the widget found earlier describes the window before the
    // replay.
    library = shown("AXButton", "Library");
    ASSERT_TRUE(library);
    ASSERT_TRUE(app->click(*library));
    // The badge may appear under either role. The first lookup has the long wait, so the second
    // needs only a short one; being in the tree is enough, even if the row is scrolled out of
    // view.
    EXPECT_TRUE(app->find("AXGroup", "Replay success 1/1", 15s, Presence::inTree) ||
                app->find("AXPanel", "Replay success 1/1", 1s, Presence::inTree))
        << app->describeTree();
    app->screenshot("library-after-like");
}

} // namespace
} // namespace kv::test
