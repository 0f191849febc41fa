#include "platform/secrets/SecretStore.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::platform {
namespace {

// libsecret's file backend: no daemon, a file in a temporary folder.
class FileBackendSecrets : public ::testing::Test {
protected:
    void SetUp() override {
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
    auto missing = store.lookup("nobody");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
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

} // namespace
} // namespace kv::platform
