/*
 * Runs the manager against a stub back end, fake keychain items and fake sign-in pages, with
 * tokens signed by a test key. The fixture builds a manager for each setup, records its states and
 * completions, and runs the GLib main context by hand, since results arrive as posted steps. A
 * typical test calls signIn, ends the page with finishPage and then compares states, user, token
 * and stored item. The last test needs no fixture, as extractToken is static.
 */
#include "app/account/AuthenticationManager.h"

#include "app/account/testing/FakeWebAuthenticationSession.h"
#include "app/services/Logger.h"
#include "app/services/auth/AdminSettingReaders.h"
#include "app/services/auth/testing/FakeKeychainItems.h"
#include "app/services/auth/testing/TokenSigner.h"
#include "app/services/server/testing/BackendFixture.h"
#include "platform/core/MainActor.h"
#include "platform/settings/Settings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <glib.h>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;
using State = AuthenticationManager::State;

// One signer serves the whole program, so tokens made anywhere in these tests match the public key
// that make gives to the verifier.
TokenSigner& signer() {
    static TokenSigner s(TokenSigner::KeyType::p256, "k1");
    return s;
}

const std::pair<std::string, std::string> tokenItem{"kevolta.user.access_token",
                                                    "com.kevolta.KevoltaBrowser"};

// Runs the main context until `done` holds (each posted step is one iteration).
template <class F> void runUntil(F done) {
    // The blocking iteration sleeps until something is ready, which lets the worker finish its
    // part. A condition that never comes true keeps the test here for good.
    while (!done())
        g_main_context_iteration(nullptr, TRUE);
}
// Runs only what is already pending and does not wait for work still on the manager's worker.
void drain() {
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
}

struct ManagerFixture : ::testing::Test {
    test::StubServer stub;
    FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    FakeKeychainItems items;
    KeychainService keychain{"com.kevolta.KevoltaBrowser", items};
    FakeSessions sessions;
    // Declared after the server, keychain and sessions it uses, so it is destroyed before them.
    std::unique_ptr<AuthenticationManager> manager;
    std::vector<State> states;
    std::vector<AuthenticationManager::SignInResult> completions;

    void SetUp() override {
        platform::MainActor::adoptCurrentThread();
        // Has to exist before make, which hands a reference to it to the manager.
        server = std::make_unique<KevoltaServer>(account.context(stubConfiguration(stub)));
        serverAnswers(200, json::object());
        make({.keys = true});
    }

    // The defaults describe a manager that can sign in, so a test names only what it changes:
    // make({.host = x}) still verifies tokens with the key.
    struct Setup {
        bool keys = true;
        std::optional<std::string> host = "https://sign-in.example.org";
        std::vector<std::string> internalEmails = {};
    };
    void make(Setup setup) {
        // The old manager goes first and the steps it left behind run out, finding it gone. Its
        // internal-user provider is thus withdrawn before the next manager installs one.
        manager.reset();
        drain();
        // Without keys the verifier is a default one; sign-in still yields a user then, but never
        // an internal one.
        auto verifier =
            setup.keys ? TokenVerifier::fromPEMKeys({{"k1", signer().publicKeyPEM()}}) : TokenVerifier();
        manager = std::make_unique<AuthenticationManager>(AuthenticationManager::Services{
            .server = *server,
            .keychain = keychain,
            .verifier = std::move(verifier),
            .internalUserEmails = setup.internalEmails,
            .signInHost = setup.host,
            .sessions = sessions.factory(),
        });
        // Emptied before the recorder is connected, so the list holds only changes of the new
        // manager.
        states.clear();
        manager->state.changed().connect([this](const State& s) { states.push_back(s); });
    }
    // Sets the status of the profile post and the stored profile returned for "user-1", the one
    // user id with a route here.
    void serverAnswers(int profileStatus, json stored) {
        stub.setScenario({{"routes",
                           {route("POST", "/v1/users", {{{"status", profileStatus}}}),
                            route("GET", "/v1/user/user-1", {{{"json", std::move(stored)}}})}}});
    }
    // Stores the token as a JSON string, quotes included, which is also the form the manager's own
    // save leaves behind.
    void storeToken(const std::string& token) { items.items[tokenItem] = json(token).dump(); }
    // Returns only after the callback has run, so its reference to the local flag stays valid.
    void restore() {
        bool done = false;
        manager->restoreSession([&] { done = true; });
        runUntil([&] { return done; });
    }
    // Only opens or presents the page; the result is added to `completions` when the main context
    // runs later.
    void signIn() {
        manager->signInWithWeb([this](const auto& result) { completions.push_back(result); });
    }
    // Ends the open page and runs the main loop until the sign-in has settled.
    void finishPage(std::expected<std::string, AuthError> outcome) {
        // Completions pile up over several sign-ins, so the wait is for one more than before, not
        // for a first one.
        const auto before = completions.size();
        sessions.finish(std::move(outcome));
        runUntil([&] { return completions.size() > before; });
        // On success the user and token are set one turn after the completion; without this,
        // callers would still read the earlier ones.
        drain();
    }
};

// The scheme is in lower case here, unlike callbackScheme; extractToken does not look at it, only
// at what follows the '#'.
std::string callbackWith(const std::string& fragment) {
    return "com.kevolta.kevoltabrowser://auth#" + fragment;
}

TEST_F(ManagerFixture, RestoreEndsSignedInOnlyWithAUsableStoredToken) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool lookupFails;
        int profileStatus;
        bool signedIn;
    };
    // The foreign token is signed under the same name, "k1", so it cannot be refused merely for an
    // unknown key name. In the last case the token itself is good and only the back end's 500
    // prevents the restore.
    const Case cases[] = {
        {"no stored token", std::nullopt, false, 200, false},
        {"a valid stored token", signer().sign(userClaims()), false, 200, true},
        {"an unreadable keyring", std::nullopt, true, 200, false},
        {"an undecodable token", "garbage", false, 200, false},
        {"a token signed by another key", TokenSigner(TokenSigner::KeyType::p256, "k1").sign(userClaims()),
         false, 200, false},
        {"the profile post failing", signer().sign(userClaims()), false, 500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by the cases, so the items, the lookup failure and the server's
        // answers are set afresh before each manager is made.
        items.items.clear();
        if (c.stored)
            storeToken(*c.stored);
        items.lookupFailure = c.lookupFails ? std::optional<KeychainFailure>({4, "locked"}) : std::nullopt;
        serverAnswers(c.profileStatus, json::object());
        make({});
        restore();
        const State last = c.signedIn ? State::signedIn : State::waiting;
        EXPECT_EQ(states, (std::vector<State>{State::attemptingRestore, last}));
        EXPECT_EQ(manager->user.get().has_value(), c.signedIn);
        EXPECT_EQ(manager->token.get(), std::nullopt) << "a restore leaves the token alone";
        // A failed restore must not delete the token: after a passing fault, such as the 500
        // answer, a later launch can still use it.
        if (c.stored)
            EXPECT_TRUE(items.items.contains(tokenItem)) << "the stored token stays for the next launch";
    }
    items.lookupFailure.reset();
}

json expiredClaims() {
    auto claims = userClaims();
    // One hour (3600 seconds) in the past. The signature is still good, so expiry alone makes the
    // token unusable.
    claims["exp"] = std::int64_t(std::time(nullptr)) - 3600;
    return claims;
}

TEST_F(ManagerFixture, SignInOutcomes) {
    const std::string token = signer().sign(userClaims());
    // Same user id as `token` but another name, so the two sign-ins can be told apart by the
    // user's name.
    const std::string earlier = signer().sign(userClaims("user-1", "ada@example.org", "Earlier Name"));
    const auto cancelled = AuthError::ofKind(AuthError::Kind::cancelled);
    struct Case {
        const char* name;
        std::expected<std::string, AuthError> page;
        bool signedInBefore;
        State finalState;
        std::optional<AuthError::Kind> failure; // none: success
    };
    // The cases signed in beforehand end in waiting as well, although the earlier user stays; a
    // failed attempt changes the state but not the user.
    const Case cases[] = {
        {"token yields a user", callbackWith("access_token=" + token), false, State::signedIn, std::nullopt},
        {"token among other pairs", callbackWith("state=x&access_token=" + token + "&expires_in=3600"), false,
         State::signedIn, std::nullopt},
        {"page cancelled", std::unexpected(cancelled), false, State::waiting, AuthError::Kind::cancelled},
        {"page cancelled while signed in", std::unexpected(cancelled), true, State::waiting,
         AuthError::Kind::cancelled},
        {"page failed", std::unexpected(AuthError::ofKind(AuthError::Kind::pageFailed)), false,
         State::waiting, AuthError::Kind::pageFailed},
        {"callback without fragment", std::string("com.kevolta.kevoltabrowser://auth"), false, State::waiting,
         AuthError::Kind::failedToExtractToken},
        {"callback without token pair", callbackWith("error=denied"), false, State::waiting,
         AuthError::Kind::failedToExtractToken},
        {"token yields no user", callbackWith("access_token=not-a-token"), false, State::waiting,
         AuthError::Kind::failedToBuildUser},
        {"expired token yields no user", callbackWith("access_token=" + signer().sign(expiredClaims())),
         false, State::waiting, AuthError::Kind::failedToBuildUser},
        {"token yields no user while signed in", callbackWith("access_token=x.y.z"), true, State::waiting,
         AuthError::Kind::failedToBuildUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        items.items.clear();
        make({});
        completions.clear();
        if (c.signedInBefore) {
            storeToken(earlier);
            restore();
            ASSERT_EQ(manager->state.get(), State::signedIn);
        }
        // Taken after the optional restore, so a failed sign-in is compared with what was there
        // just before it.
        const auto userBefore = manager->user.get();
        const auto storedBefore = items.items;
        // Drops the states of the restore, leaving only those of the sign-in for the comparison
        // below.
        states.clear();
        ScopedLoggerCapture log;
        ::testing::internal::CaptureStdout();
        signIn();
        // Checked while the page is still open: the manager has to start it within the
        // signInWithWeb call.
        EXPECT_EQ(sessions.last().starts, 1);
        finishPage(c.page);
        const std::string output = ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(states, (std::vector<State>{State::attemptingSignIn, c.finalState}));
        // Exactly one answer per sign-in; stopping here also protects the indexing of
        // completions[0] below.
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_TRUE(sessions.last().destroyed) << "the page is let go";
        if (c.failure) {
            ASSERT_FALSE(completions[0]);
            EXPECT_EQ(completions[0].error().kind, *c.failure);
            EXPECT_EQ(manager->user.get(), userBefore);
            EXPECT_EQ(items.items, storedBefore) << "the stored token is untouched";
        } else {
            ASSERT_TRUE(completions[0]);
            EXPECT_EQ(*completions[0], token);
            ASSERT_TRUE(manager->user.get());
            EXPECT_EQ(manager->user.get()->name, "Ada Lovelace");
            EXPECT_EQ(manager->token.get(), token);
            // Success replaces whatever was stored with the new token.
            EXPECT_EQ(items.items[tokenItem], json(token).dump());
        }
        // An empty `failure` equals no kind, so successful cases skip this check.
        if (c.failure == AuthError::Kind::cancelled)
            EXPECT_NE(output.find("Authentication error: "), std::string::npos);
        EXPECT_EQ(output.find(token), std::string::npos) << "the token reached standard output";
        EXPECT_FALSE(log.contains(token)) << "the token reached the log";
        EXPECT_FALSE(log.contains("access_token")) << "the callback reached the log";
    }
}

TEST_F(ManagerFixture, TheSignedInStateComesOneMainLoopTurnBeforeTheUser) {
    // An earlier user is signed in first, so the name read at signedIn shows whether the old or
    // the new user was published at that moment.
    storeToken(signer().sign(userClaims("user-1", "ada@example.org", "Earlier Name")));
    restore();
    std::vector<std::string> namesSeenAtSignedIn;
    // Connected after the restore, whose own signedIn would otherwise be recorded too. A "-" would
    // mean that no user was set.
    manager->state.changed().connect([&](const State& s) {
        if (s == State::signedIn)
            namesSeenAtSignedIn.push_back(manager->user.get() ? manager->user.get()->name.value_or("") : "-");
    });
    std::vector<std::string> statesSeenAtUser;
    // Records the state at the moment the user changes: it has to be signedIn already, which fixes
    // the order from the other side.
    manager->user.changed().connect(
        [&](const auto&) { statesSeenAtUser.emplace_back(toString(manager->state.get())); });
    signIn();
    finishPage(callbackWith("access_token=" + signer().sign(userClaims())));
    EXPECT_EQ(namesSeenAtSignedIn, std::vector<std::string>{"Earlier Name"});
    EXPECT_EQ(statesSeenAtUser, std::vector<std::string>{"signedIn"});
    EXPECT_EQ(manager->user.get()->name, "Ada Lovelace");
}

TEST_F(ManagerFixture, WithoutAUsableSignInHostNoPageOpens) {
    struct Case {
        const char* name;
        std::optional<std::string> host;
    };
    // Each host is refused for its own reason: "sign in" does not parse, http is allowed only on
    // loopback, ftp never, and a path or query leaves no bare address to append signInPath to.
    const Case cases[] = {
        {"no host", std::nullopt},
        {"plain http elsewhere", "http://sign-in.example.org"},
        {"not a URL", "sign in"},
        {"a path", "https://example.org/login"},
        {"a query", "https://example.org?x=1"},
        {"another scheme", "ftp://example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make({.host = c.host});
        completions.clear();
        // The fake sessions outlive each manager, so the count is compared with its value before
        // the attempt, not with zero.
        const auto opened = sessions.count();
        ::testing::internal::CaptureStdout();
        signIn();
        const std::string output = ::testing::internal::GetCapturedStdout();
        // The output line is written during signIn itself, but the completion is posted and
        // arrives only when the main context runs.
        drain();
        EXPECT_EQ(sessions.count(), opened);
        EXPECT_EQ(states, (std::vector<State>{State::attemptingSignIn, State::waiting}));
        ASSERT_EQ(completions.size(), 1u) << "the caller hears of the failure";
        ASSERT_FALSE(completions[0]);
        EXPECT_EQ(completions[0].error().kind, AuthError::Kind::invalidURL);
        EXPECT_NE(output.find("Invalid authentication URL"), std::string::npos);
    }
}

TEST_F(ManagerFixture, ThePageIsTheSignInPathOnTheConfiguredHost) {
    struct Case {
        std::string host;
        std::string page;
    };
    // A trailing slash is dropped so that the path does not begin with two, and a port is kept.
    const Case cases[] = {
        {"https://sign-in.example.org", "https://sign-in.example.org/web-sign-in?switchAccount=true"},
        {"https://sign-in.example.org/", "https://sign-in.example.org/web-sign-in?switchAccount=true"},
        {"https://sign-in.example.org:8443",
         "https://sign-in.example.org:8443/web-sign-in?switchAccount=true"},
        {"http://127.0.0.1:5050", "http://127.0.0.1:5050/web-sign-in?switchAccount=true"},
        {"http://localhost:5050", "http://localhost:5050/web-sign-in?switchAccount=true"},
    };
    for (const auto& c : cases) {
        make({.host = c.host});
        signIn();
        EXPECT_EQ(sessions.last().request.pageURL, c.page);
        EXPECT_EQ(sessions.last().request.callbackScheme, "com.kevolta.KevoltaBrowser");
        // Closes the page by cancelling, so no sign-in is left open when the next case replaces
        // the manager.
        finishPage(std::unexpected(AuthError::ofKind(AuthError::Kind::cancelled)));
    }
}

// Two calls share one page: the second only presents it and queues its completion, so the states
// list shows a single attempt.
TEST_F(ManagerFixture, ASecondSignInPresentsTheOpenPageAndHearsItsOutcome) {
    signIn();
    signIn();
    EXPECT_EQ(sessions.count(), 1u);
    EXPECT_EQ(sessions.last().presents, 1);
    sessions.finish(callbackWith("access_token=" + signer().sign(userClaims())));
    // Waits for both answers, as the one outcome is handed to each waiting caller.
    runUntil([&] { return completions.size() == 2; });
    EXPECT_TRUE(completions[0] && completions[1]);
    EXPECT_EQ(states, (std::vector<State>{State::attemptingSignIn, State::signedIn}));
    // The page is gone: the next sign-in opens a new one.
    signIn();
    EXPECT_EQ(sessions.count(), 2u);
}

TEST_F(ManagerFixture, SignOutForgetsTheUserAndTokenThenTellsTheShell) {
    signIn();
    const std::string token = signer().sign(userClaims());
    finishPage(callbackWith("access_token=" + token));
    ASSERT_TRUE(manager->user.get());
    ASSERT_TRUE(manager->signedInIdentity());
    EXPECT_EQ(manager->signedInIdentity()->id, "user-1");
    EXPECT_EQ(manager->signedInIdentity()->email, "ada@example.org");
    int signedOutSignals = 0;
    // Starts out holding a user, so the empty value expected later can only have been written by
    // the signal handler.
    std::optional<KevoltaUser> userAtSignal = KevoltaUser{};
    manager->signal_signedOut().connect([&] {
        ++signedOutSignals;
        userAtSignal = manager->user.get();
    });
    states.clear();
    ::testing::internal::CaptureStdout();
    manager->signOut();
    // Read without running the main context: user, identity and token must be gone when signOut
    // returns.
    EXPECT_EQ(manager->user.get(), std::nullopt);
    EXPECT_EQ(manager->signedInIdentity(), std::nullopt);
    EXPECT_EQ(manager->token.get(), std::nullopt);
    EXPECT_EQ(states, std::vector<State>{State::waiting});
    EXPECT_EQ(signedOutSignals, 0) << "the shell hears of it after signOut returned";
    runUntil([&] { return signedOutSignals == 1; });
    EXPECT_EQ(userAtSignal, std::nullopt);
    // The token's deletion runs on the manager's worker; a restore queued after it finds nothing.
    restore();
    EXPECT_EQ(manager->user.get(), std::nullopt);
    EXPECT_FALSE(items.items.contains(tokenItem));
    // The capture stays open until after the restore, because the worker may delete the token and
    // write this line after signOut has returned.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("User access token deleted from keychain!"),
              std::string::npos);
}

TEST_F(ManagerFixture, ASecondSignInReplacesTheStoredToken) {
    const std::string first = signer().sign(userClaims("user-1", "ada@example.org", "First"));
    const std::string second = signer().sign(userClaims("user-1", "ada@example.org", "Second"));
    // finishPage returns after the completion, and the worker saves before that, so each token is
    // stored before the next sign-in begins.
    for (const auto& token : {first, second}) {
        signIn();
        finishPage(callbackWith("access_token=" + token));
    }
    EXPECT_EQ(items.items.size(), 1u);
    // A new manager has only the stored item to go by, so the name "Second" shows that the later
    // token replaced the first.
    make({});
    restore();
    EXPECT_EQ(manager->user.get()->name, "Second");
}

TEST_F(ManagerFixture, InternalStatusNeedsVerifiedTokensAndAnExactAddress) {
    test::TempDir dir;
    platform::Settings defaults{dir / "settings.json", platform::Settings::Options{std::chrono::hours(1)}};
    // The setting is 9 and the reader's fallback is 200, so the number read tells whether the user
    // counted as internal.
    defaults.set("adminMaxSteps", 9);
    struct Case {
        const char* name;
        bool keys;
        std::string email;
        bool internal;
    };
    const Case cases[] = {
        {"listed address, verified tokens", true, "ada@example.org", true},
        {"listed address in other letter case", true, "Ada@example.org", false},
        {"unlisted address", true, "eve@example.org", false},
        {"listed address, no keys configured", false, "ada@example.org", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make({.keys = c.keys, .internalEmails = {"ada@example.org", "grace@example.org"}});
        EXPECT_FALSE(manager->isInternalUser());
        EXPECT_EQ(userDefaultsInt("adminMaxSteps", &defaults), 200) << "nobody signed in";
        signIn();
        finishPage(callbackWith("access_token=" + signer().sign(userClaims("user-1", c.email))));
        // The user is signed in even in the case without keys, so a missing internal status does
        // not come from a failed sign-in.
        ASSERT_TRUE(manager->user.get());
        EXPECT_EQ(manager->isInternalUser(), c.internal);
        EXPECT_EQ(userDefaultsInt("adminMaxSteps", &defaults), c.internal ? 9 : 200);
        manager->signOut();
        // Holds at once, since signOut clears the flag before it returns.
        EXPECT_FALSE(manager->isInternalUser());
        EXPECT_EQ(userDefaultsInt("adminMaxSteps", &defaults), 200);
    }
    // The setting still holds 9, but with the manager its provider has gone, so the reader falls
    // back to 200.
    manager.reset();
    EXPECT_EQ(userDefaultsInt("adminMaxSteps", &defaults), 200) << "no manager, nobody internal";
}

TEST(AuthenticationManager, ExtractToken) {
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> token;
    };
    // Pairs are split before decoding: in "a%2Eb%3Dc%2b" the coded '=' is part of the value, which
    // becomes "a.b=c+". A token in the query is ignored, and the key has to match whole, so
    // "my_access_token" does not count.
    const Case cases[] = {
        {"token alone", "com.kevolta.kevoltabrowser://auth#access_token=abc", "abc"},
        {"token first of several", "x://auth#access_token=abc&state=1", "abc"},
        {"token after other pairs", "x://auth#state=1&&access_token=abc", "abc"},
        {"value with equals signs", "x://auth#access_token=a=b==", "a=b=="},
        {"percent-encoded value", "x://auth#access_token=a%2Eb%3Dc%2b", "a.b=c+"},
        {"bad percent stays", "x://auth#access_token=a%zz%4", "a%zz%4"},
        {"plus stays plus", "x://auth#access_token=a+b", "a+b"},
        {"first of two token pairs", "x://auth#access_token=one&access_token=two", "one"},
        {"no fragment", "x://auth?access_token=abc", std::nullopt},
        {"empty fragment", "x://auth#", std::nullopt},
        {"empty value", "x://auth#access_token=", std::nullopt},
        {"key without value", "x://auth#access_token", std::nullopt},
        {"other key only", "x://auth#id_token=abc", std::nullopt},
        {"key as a value", "x://auth#state=access_token", std::nullopt},
        {"prefixed key", "x://auth#my_access_token=abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AuthenticationManager::extractToken(c.url), c.token) << c.name;
}

} // namespace
} // namespace kv::app
