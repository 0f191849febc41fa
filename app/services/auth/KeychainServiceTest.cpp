/*
 * Checks the keychain service in two settings: over libsecret with a keyring file, and over a fake
 * item store whose failures are set by hand. In the first setting the service and the tests use
 * the same item store object, so a test can read the stored bytes directly or plant data that save
 * would not write. The environment has to be prepared before the first libsecret call, which is
 * why the suite setup does it. Each test then relies on the one before it having removed its
 * items.
 */
#include "app/services/auth/KeychainService.h"

#include "app/services/Logger.h"
#include "app/services/auth/testing/FakeKeychainItems.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>

namespace kv::app {
namespace {

using Error = KeychainService::KeychainError;
const std::string account = "kevolta.user.access_token";
const std::string group = "com.kevolta.KevoltaBrowser";

// libsecret's file backend: no daemon, a keyring file in a temporary folder. The backend is chosen
// once per process, so every test of this suite shares the one keyring and cleans up after itself.
class FileBackendKeychain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new test::TempDir;
        // The last argument of 1 overwrites a value already in the environment, so a setting of
        // the developer's own cannot direct these tests to another keyring.
        setenv("SECRET_BACKEND", "file", 1);
        setenv("SECRET_FILE_TEST_PATH", (dir->path() / "keyring").c_str(), 1);
        setenv("SECRET_FILE_TEST_PASSWORD", "test-password", 1);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // These three pairs are the ones the suite's tests write; a test that uses a new pair has to
    // add it here, or its item stays for later tests. The results are dropped because a pair
    // without an item is expected.
    void TearDown() override {
        (void)items.remove(account, group);
        (void)items.remove(account, "another.group");
        (void)items.remove("other.account", group);
    }

    // The raw secret of an item, read past the service.
    std::optional<std::string> rawItem(const std::string& name, const std::string& accessGroup) {
        auto found = items.lookup(name, accessGroup);
        // A failed lookup and a missing item both come out as nullopt, so this helper suits checks
        // for a value rather than checks for absence.
        return found ? *found : std::nullopt;
    }

    static test::TempDir* dir;
    LibsecretKeychainItems items;
    // Declared after items, and therefore built after it, because the service keeps a reference to
    // it.
    KeychainService keychain{group, items};
};
test::TempDir* FileBackendKeychain::dir = nullptr;

TEST_F(FileBackendKeychain, AValueIsStoredInItsJSONFormAndReadBack) {
    ASSERT_TRUE(keychain.save(std::string("hello"), account));
    EXPECT_EQ(rawItem(account, group), "\"hello\"");
    EXPECT_EQ(rawItem(account, group)->size(), 7u);
    EXPECT_EQ(keychain.retrieve<std::string>(account).value(), "hello");
    // In the stored form the inner quote and the backslash each gain a backslash, while é keeps
    // its UTF-8 bytes, since dump does not escape non-ASCII text by default.
    ASSERT_TRUE(keychain.save(std::string("quote \" and \\ and é"), account));
    EXPECT_EQ(rawItem(account, group), R"("quote \" and \\ and é")");
    EXPECT_EQ(keychain.retrieve<std::string>(account).value(), "quote \" and \\ and é");
}

TEST_F(FileBackendKeychain, ASecondSignInReplacesTheFirstToken) {
    ASSERT_TRUE(keychain.save(std::string("first-token"), account));
    ASSERT_TRUE(keychain.save(std::string("second-token"), account));
    EXPECT_EQ(keychain.retrieve<std::string>(account).value(), "second-token");
    // One remove must be enough: had the second save added an item instead of replacing the first,
    // the older token could turn up in the next lookup.
    ASSERT_TRUE(keychain.remove(account));
    EXPECT_EQ(keychain.retrieve<std::string>(account).value(), std::nullopt)
        << "after a re-login and a sign-out no earlier token comes back";
}

TEST_F(FileBackendKeychain, ItemsAreKeptApartByAccountAndAccessGroup) {
    // Both services work on the same item store, so the access group alone separates their items
    // for this account.
    KeychainService otherGroup{"another.group", items};
    ASSERT_TRUE(keychain.save(std::string("mine"), account));
    ASSERT_TRUE(otherGroup.save(std::string("theirs"), account));
    ASSERT_TRUE(keychain.save(std::string("else"), "other.account"));
    EXPECT_EQ(keychain.retrieve<std::string>(account).value(), "mine");
    EXPECT_EQ(otherGroup.retrieve<std::string>(account).value(), "theirs");
    ASSERT_TRUE(otherGroup.remove(account));
    EXPECT_EQ(keychain.retrieve<std::string>(account).value(), "mine");
}

TEST_F(FileBackendKeychain, AMissingItemIsNoneOnRetrieveAndAnErrorOnDelete) {
    ScopedLoggerCapture log;
    EXPECT_EQ(keychain.retrieve<std::string>(account).value(), std::nullopt);
    // Nothing may be logged up to this point, so the single debug line counted below comes from
    // the delete.
    EXPECT_TRUE(log.lines().empty());
    auto removed = keychain.remove(account);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), KeychainService::Failure(Error::unableToDelete));
    ASSERT_EQ(log.texts(LogLevel::debug).size(), 1u);
    // Only the two ends of the line are checked, which leaves the wording between them free to
    // change.
    EXPECT_TRUE(log.texts(LogLevel::debug)[0].starts_with("error in delete: "));
    EXPECT_TRUE(log.texts(LogLevel::debug)[0].ends_with(" "));
}

TEST_F(FileBackendKeychain, StoredDataThatIsNoJSONStringFailsWithTheDecoderError) {
    struct Case {
        const char* name;
        std::string data;
    };
    // Two stages reject these. The bare text and the empty text fail in the parse inside
    // retrieveJSON; 42 and {"a":1} are valid JSON and fail later, when the retrieve template
    // converts them to a string. Both stages must give a CodingError.
    const Case cases[] = {
        {"bare text", "hello"}, {"a number", "42"}, {"an object", R"({"a":1})"}, {"empty", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written straight to the item store, because save would encode the text and so turn it
        // into a valid JSON string.
        ASSERT_TRUE(items.store(account, group, c.data));
        auto read = keychain.retrieve<std::string>(account);
        ASSERT_FALSE(read);
        EXPECT_TRUE(std::holds_alternative<KeychainService::CodingError>(read.error()));
        EXPECT_FALSE(describe(read.error()).empty());
    }
}

TEST(KeychainService, SecretServiceFailuresBecomeTheStoreErrorsAfterADebugLine) {
    testing::FakeKeychainItems items;
    KeychainService keychain{group, items};
    const KeychainFailure locked{2, "Cannot unlock the collection"};
    const KeychainFailure silent{3, ""};
    struct Case {
        const char* name;
        KeychainFailure failure;
        std::optional<std::string> line;
    };
    // The % stands for the operation's name, filled in below; nullopt means that no debug line may
    // appear.
    const Case cases[] = {
        {"with a text", locked, "error in %: 2, Cannot unlock the collection "},
        {"without a text: no line", silent, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One failure serves all three operations, so the error cases that come back differ by
        // operation and not by cause.
        items.storeFailure = items.lookupFailure = items.removeFailure = c.failure;
        ScopedLoggerCapture log;
        EXPECT_EQ(keychain.save(std::string("x"), account).error(),
                  KeychainService::Failure(Error::unableToSave));
        EXPECT_EQ(keychain.retrieve<std::string>(account).error(),
                  KeychainService::Failure(Error::unableToRetrieve));
        EXPECT_EQ(keychain.remove(account).error(), KeychainService::Failure(Error::unableToDelete));
        // Filled in the order of the three calls above, since the vectors are compared element by
        // element. For save the first case gives "error in save: 2, Cannot unlock the collection
        // ". In the second case the vector stays empty, which demands silence.
        std::vector<std::string> expected;
        if (c.line)
            for (const char* operation : {"save", "retrieve", "delete"}) {
                std::string line = *c.line;
                line.replace(line.find('%'), 1, operation);
                expected.push_back(line);
            }
        EXPECT_EQ(log.texts(LogLevel::debug), expected);
    }
}

TEST(KeychainService, AValueThatDoesNotEncodeNeverReachesTheKeychain) {
    testing::FakeKeychainItems items;
    KeychainService keychain{group, items};
    // The bytes FF and FE never occur in valid UTF-8. The conversion to a JSON value accepts them,
    // and the error arises in dump, inside saveJSON and ahead of the store call.
    auto saved = keychain.save(std::string("\xff\xfe"), account);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(std::holds_alternative<KeychainService::CodingError>(saved.error()));
    EXPECT_TRUE(items.items.empty());
}

} // namespace
} // namespace kv::app
