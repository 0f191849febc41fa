/*
 * Drives SessionSecretStore over a fake service whose failure can be switched on and off between
 * calls. The first test covers the combinations of service error and user choice; the second
 * follows one account as its secret is held, cleared, held again and finally taken over by the
 * service.
 */
#include "platform/secrets/SessionSecretStore.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv::platform {
namespace {

// The store behind: a memory store, or one that fails every call with the given error.
class ServiceStore final : public SecretStore {
public:
    // Consulted on each call, so a test can bring the service back by resetting it; what memory
    // holds is unaffected.
    std::optional<SecretError> failure;
    MemorySecretStore memory;

    std::expected<bool, SecretError> clear(const std::string& account) override {
        if (failure)
            return std::unexpected(*failure);
        return memory.clear(account);
    }

protected:
    std::expected<void, SecretError> write(const std::string& account, const std::string& secret) override {
        if (failure)
            return std::unexpected(*failure);
        // Goes through the public store(), as write() is protected in MemorySecretStore.
        return memory.store(account, secret);
    }
    std::expected<std::optional<std::string>, SecretError> read(const std::string& account) override {
        if (failure)
            return std::unexpected(*failure);
        return memory.lookup(account);
    }
};

TEST(SessionSecretStoreTest, KeepsInMemoryOnlyWhenChosenAndNoServiceAnswers) {
    struct Case {
        const char* name;
        std::optional<SecretError> failure;
        bool chosen;
        std::optional<SecretError> storeError; // what store() gives
        bool held;                             // kept in memory
    };
    const Case cases[] = {
        {"no service, not chosen", SecretError::serviceUnavailable, false, SecretError::serviceUnavailable,
         false},
        {"no service, chosen", SecretError::serviceUnavailable, true, std::nullopt, true},
        {"a service that refuses", SecretError::operationFailed, true, SecretError::operationFailed, false},
        {"a service that takes it", std::nullopt, true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        ServiceStore service;
        service.failure = c.failure;
        SessionSecretStore store(service);
        // Only serviceUnavailable counts as no keyring: the row with operationFailed expects true
        // here.
        EXPECT_EQ(store.keyringRuns(), c.failure != SecretError::serviceUnavailable) << c.name;
        if (c.chosen)
            store.keepForSession();
        const auto stored = store.store("backend.model.apiKey", "sk-1");
        // Turns the result into an optional error, so success compares equal to the nullopt in the
        // table.
        EXPECT_EQ(stored ? std::nullopt : std::optional(stored.error()), c.storeError) << c.name;
        EXPECT_EQ(store.heldForSession("backend.model.apiKey"), c.held) << c.name;
        const auto read = store.lookup("backend.model.apiKey");
        // In the row "no service, chosen" the service still fails at this point, so "sk-1" can
        // only come from the session copy. Rows whose store() failed have nothing to read back.
        if (!c.storeError) {
            ASSERT_TRUE(read && *read) << c.name;
            EXPECT_EQ(**read, "sk-1") << c.name;
        }
    }
}

TEST(SessionSecretStoreTest, ASessionSecretIsClearedAndAServiceThatComesBackTakesOver) {
    ServiceStore service;
    service.failure = SecretError::serviceUnavailable;
    SessionSecretStore store(service);
    store.keepForSession();
    ASSERT_TRUE(store.store("a", "one"));
    // The service fails this call too; the result is true because a session copy was removed.
    EXPECT_EQ(store.clear("a"), true);
    EXPECT_FALSE(store.heldForSession("a"));
    // With the copy gone the lookup reaches the service and returns its error, rather than an
    // empty success.
    EXPECT_FALSE(store.lookup("a")) << "the service is still away";
    EXPECT_FALSE(store.lookup("b"));

    ASSERT_TRUE(store.store("a", "two"));
    service.failure.reset();
    // The service takes "three" and the session copy "two" is dropped. Had it stayed, the lookup
    // below would give "two", since memory is read first.
    ASSERT_TRUE(store.store("a", "three"));
    EXPECT_FALSE(store.heldForSession("a")) << "the service holds it now";
    EXPECT_EQ(store.lookup("a").value(), "three");
    // Asks the memory behind directly, to show that the secret really reached the service.
    EXPECT_EQ(service.memory.lookup("a").value(), "three");
}

} // namespace
} // namespace kv::platform
