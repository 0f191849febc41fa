/*
 * Runs one sequence of calls against both the libsecret store and the memory store, so that the
 * two are held to the same behaviour. A separate test checks that a secret becomes masked by
 * passing through a store, whether it is looked up, read ahead or stored.
 */
#include "platform/secrets/SecretStore.h"

#include "platform/secrets/PrefetchedSecretStore.h"
#include "platform/secrets/Redaction.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::platform {
namespace {

// libsecret's file backend: no daemon, a file in a temporary folder.
class FileBackendSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the test body makes its first libsecret call; the final 1 replaces any value
        // already in the environment.
        setenv("SECRET_BACKEND", "file", 1);
        setenv("SECRET_FILE_TEST_PATH", (dir / "keyring").c_str(), 1);
        setenv("SECRET_FILE_TEST_PASSWORD", "test-password", 1);
    }
    test::TempDir dir;
};

void exerciseStore(SecretStore& store) {
    ASSERT_TRUE(store.store("kevolta.user.access_token", "first"));
    ASSERT_TRUE(store.store("kevolta.user.access_token", "second")) << "storing again replaces";
    auto value = store.lookup("kevolta.user.access_token");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, std::optional<std::string>("second"));
    // An unknown account is a success holding an empty optional, not an error.
    auto missing = store.lookup("nobody");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    // Comparing with true checks both that the call succeeded and that something was removed; a
    // plain truth test would pass on a successful false. The second clear finds the account
    // already empty.
    EXPECT_EQ(store.clear("kevolta.user.access_token"), true);
    EXPECT_EQ(store.clear("kevolta.user.access_token"), false);
}

TEST_F(FileBackendSecrets, StoreReplaceLookupClear) {
    LibsecretStore store;
    exerciseStore(store);
}

TEST(MemorySecretStore, BehavesLikeTheRealStore) {
    MemorySecretStore store;
    exerciseStore(store);
}

// A store that hands out a secret nobody registered: one read from the secret service by a path that
// knows nothing of redaction.
class HandingOutStore final : public SecretStore {
public:
    explicit HandingOutStore(std::string secret) : secret_(std::move(secret)) {}
    std::expected<bool, SecretError> clear(const std::string&) override { return false; }

protected:
    std::expected<void, SecretError> write(const std::string&, const std::string&) override { return {}; }
    std::expected<std::optional<std::string>, SecretError> read(const std::string&) override {
        return std::optional(secret_);
    }

private:
    std::string secret_;
};

TEST(SecretStore, EverySecretItHandsOutOrIsGivenIsRedacted) {
    const std::string looked = "rk-looked-up-0b9e1f2a77";
    const std::string prefetched = "rk-read-ahead-5c31d0e8aa";
    const std::string given = "rk-given-to-store-9d24c6b1ff";
    // Registrations last beyond a single test, so this shows that the later masking comes from the
    // stores. The three secrets also differ within their first eight characters; otherwise
    // registering one would mask the start of another.
    for (const std::string& secret : {looked, prefetched, given})
        ASSERT_EQ(redacted("key " + secret), "key " + secret) << "not registered before the store has it";

    HandingOutStore lookedUp(looked);
    ASSERT_TRUE(lookedUp.lookup("provider.key"));
    HandingOutStore behind(prefetched);
    PrefetchedSecretStore ahead(behind, {"provider.key"});
    ASSERT_TRUE(ahead.lookup("provider.key"));
    MemorySecretStore memory;
    ASSERT_TRUE(memory.store("provider.key", given));

    for (const std::string& secret : {looked, prefetched, given}) {
        EXPECT_EQ(redacted("key " + secret), "key <redacted>") << secret;
        // Ten characters are above the minimum of eight: "rk-looked-" is masked and the asterisks
        // after it stay.
        EXPECT_EQ(redacted("provided: " + secret.substr(0, 10) + "****"), "provided: <redacted>****")
            << secret;
    }
}

} // namespace
} // namespace kv::platform
