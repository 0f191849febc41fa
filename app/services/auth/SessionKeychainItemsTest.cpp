/*
 * Runs the session fallback over a fake item store whose failures can be switched on and off,
 * which plays a desktop with or without a keyring. One test keeps the service failing and follows
 * an item from sign-in to sign-out; the other lets the service recover between two stores.
 */
#include "app/services/auth/SessionKeychainItems.h"

#include "app/services/auth/testing/FakeKeychainItems.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

const std::string tokenAccount = "kevolta.user.access_token";
const std::string tokenGroup = "com.kevolta.KevoltaBrowser";
const KeychainFailure noService{2, "The name org.freedesktop.secrets was not provided by any .service files"};

TEST(SessionKeychainItemsTest, ASignInNoKeyringTakesHoldsUntilTheProgramCloses) {
    testing::FakeKeychainItems service;
    service.storeFailure = noService;
    service.lookupFailure = noService;
    service.removeFailure = noService;
    SessionKeychainItems items(service);

    ASSERT_TRUE(items.store(tokenAccount, tokenGroup, "\"token-1\""));
    EXPECT_TRUE(items.heldForSession(tokenAccount, tokenGroup));
    // The service would fail this lookup, so the value can only come from memory.
    EXPECT_EQ(items.lookup(tokenAccount, tokenGroup).value(), "\"token-1\"");
    EXPECT_FALSE(items.lookup(tokenAccount, "another.tokenGroup")) << "other items still ask the service";
    // The next start: a new process has nothing in memory and asks the service again.
    SessionKeychainItems nextStart(service);
    EXPECT_FALSE(nextStart.lookup(tokenAccount, tokenGroup));

    EXPECT_EQ(items.remove(tokenAccount, tokenGroup).value(), true) << "signing out forgets it";
    EXPECT_FALSE(items.heldForSession(tokenAccount, tokenGroup));
    // With the memory copy gone the lookup reaches the service again and returns its failure, not
    // an absent item.
    EXPECT_FALSE(items.lookup(tokenAccount, tokenGroup));
}

TEST(SessionKeychainItemsTest, AKeyringThatTakesTheItemHoldsItAlone) {
    testing::FakeKeychainItems service;
    service.storeFailure = noService;
    SessionKeychainItems items(service);
    ASSERT_TRUE(items.store(tokenAccount, tokenGroup, "\"old\""));
    // From here the service accepts items. The next store must also drop "old" from memory, or the
    // lookup below would still return it.
    service.storeFailure.reset();
    ASSERT_TRUE(items.store(tokenAccount, tokenGroup, "\"new\""));
    EXPECT_FALSE(items.heldForSession(tokenAccount, tokenGroup));
    EXPECT_EQ(items.lookup(tokenAccount, tokenGroup).value(), "\"new\"");
    EXPECT_EQ(service.items.at({tokenAccount, tokenGroup}), "\"new\"");
}

} // namespace
} // namespace kv::app
