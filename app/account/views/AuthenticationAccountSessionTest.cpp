/*
 * Runs the session over a real sign-in manager whose keyring and sign-in pages are fakes. One test
 * ends the page in different ways and reads the text the views receive; the other checks that the
 * user and the sign-out are the manager's own. Results are awaited by running the GLib main loop
 * on the test's thread, which is first adopted as the main one.
 */
#include "app/account/views/AuthenticationAccountSession.h"

#include "app/account/testing/FakeWebAuthenticationSession.h"
#include "app/services/auth/testing/FakeKeychainItems.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/MainActor.h"

#include <gtest/gtest.h>

#include <glib.h>

namespace kv::app {
namespace {

using namespace testing;

// A sign-in manager over fakes: an in-memory keyring and sign-in pages the test ends.
struct Account {
    // Members are destroyed in reverse order, so the session goes before the manager it refers to,
    // and the manager before the services it was given.
    KevoltaServer server{BackendContext{}};
    FakeKeychainItems items;
    KeychainService keychain{"com.kevolta.KevoltaBrowser", items};
    FakeSessions sessions;
    AuthenticationManager manager{AuthenticationManager::Services{
        .server = server,
        .keychain = keychain,
        .signInHost = "https://sign-in.example.org",
        .sessions = sessions.factory(),
    }};
    AuthenticationAccountSession session{manager};
};

TEST(AuthenticationAccountSession, AFailedSignInReachesTheViewsAsItsDescription) {
    platform::MainActor::adoptCurrentThread();
    struct Case {
        const char* name;
        std::expected<std::string, AuthError> page;
        std::string text;
    };
    // The last page ends with a callback address, not an error; it carries only a state, so the
    // failure comes from the manager's search for a token.
    const Case cases[] = {
        {"page closed", std::unexpected(AuthError::ofKind(AuthError::Kind::cancelled)),
         "The sign-in was cancelled."},
        {"page failed", std::unexpected(AuthError::ofKind(AuthError::Kind::pageFailed)),
         "The sign-in page could not be loaded."},
        {"callback without a token", "com.kevolta.kevoltabrowser://auth#state=x", "Failed to extract token"},
    };
    for (const Case& c : cases) {
        Account account;
        std::vector<std::expected<std::string, std::string>> outcomes;
        account.session.signInWithWeb([&](auto outcome) { outcomes.push_back(std::move(outcome)); });
        ASSERT_EQ(account.sessions.count(), 1u) << c.name << ": the manager's own page opens";
        account.sessions.finish(c.page);
        // The iteration blocks until an event arrives, so a completion that never comes shows as a
        // hang, not as a failed check.
        while (outcomes.empty())
            g_main_context_iteration(nullptr, TRUE);
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        ASSERT_FALSE(outcomes.front()) << c.name;
        EXPECT_EQ(outcomes.front().error(), c.text) << c.name;
        // A failed sign-in leaves the manager waiting.
        EXPECT_EQ(account.manager.state.get(), AuthenticationManager::State::waiting) << c.name;
    }
}

TEST(AuthenticationAccountSession, TheViewsSeeAndEndTheManagersSignIn) {
    platform::MainActor::adoptCurrentThread();
    Account account;
    // Comparing addresses proves that both names reach one published object.
    EXPECT_EQ(&account.session.user(), &account.manager.user) << "no copy of the user to fall behind";
    account.manager.user.set(KevoltaUser{.id = "u1", .name = "Ann", .email = "ann@example.org"});
    int signedOut = 0;
    account.manager.signal_signedOut().connect([&] { ++signedOut; });
    account.session.signOut();
    EXPECT_EQ(account.manager.user.get(), std::nullopt);
    while (signedOut == 0)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(signedOut, 1) << "the shell's sign-out signal fires for a sign-out from the views";
}

} // namespace
} // namespace kv::app
