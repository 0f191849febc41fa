// The install's signing key: made once and kept private, the same on every later start, a broken one
// set aside for a new one; and the file the browser reads its public half from.

#include "backend/auth/SigningKey.h"

#include "backend/auth/PrivateFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace kv::backend {
namespace {

// Keeps the permission bits only, without the file type, so the result compares directly with
// 0600.
mode_t modeOf(const std::filesystem::path& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 0777;
}

// The PEM text of a private key, which it frees.
std::string privateKeyPEM(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copied before BIO_free(), which frees the memory `data` points into.
    std::string pem(data, std::size_t(size));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

// A file that cannot be opened gives an empty text rather than an error.
std::string keyFileContent(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SigningKeyTest, IsMadeOnceInAFolderOfItsOwnAndReadableByTheUserOnly) {
    test::TempDir dir;
    // Two levels that do not exist yet, so loadOrCreate() has to make the folders as well as the
    // key.
    const auto folder = dir / "data" / "kevolta";
    auto first = SigningKey::loadOrCreate(folder);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(modeOf(folder / SigningKey::fileName), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(first->keyId().size(), 16u);

    // The second call has to read the stored file: had it made a key of its own, the ids would
    // differ, as they do for generate() below.
    auto again = SigningKey::loadOrCreate(folder);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->keyId(), first->keyId());
    EXPECT_EQ(again->publicKeyPEM(), first->publicKeyPEM());
    EXPECT_NE(SigningKey::generate()->keyId(), first->keyId());

    const auto keys = nlohmann::json::parse(first->publicKeysFileContent());
    // Compared as parsed JSON, so the indentation of the file does not matter.
    EXPECT_EQ(keys, nlohmann::json({{first->keyId(), first->publicKeyPEM()}}));
    EXPECT_TRUE(first->publicKeyPEM().starts_with("-----BEGIN PUBLIC KEY-----"));
}

TEST(SigningKeyTest, AKeyFileOthersCouldReadIsNarrowedToTheUser) {
    test::TempDir dir;
    // The first call makes the file with mode 0600, the chmod opens it to others, and the next
    // load must both accept the key and take the extra bits away.
    ASSERT_TRUE(SigningKey::loadOrCreate(dir.path()));
    ::chmod((dir / SigningKey::fileName).c_str(), 0644);
    ASSERT_TRUE(SigningKey::loadOrCreate(dir.path()));
    EXPECT_EQ(modeOf(dir / SigningKey::fileName), 0600u);
}

// Each broken key is kept under a name of its own, however quickly the next one follows.
TEST(SigningKeyTest, AnUnreadableKeyIsSetAsideAndANewOneMade) {
    struct Case {
        const char* name;
        std::string content;
    };
    // The first two are not PEM at all, and the empty one shows that an empty file counts as
    // content and not as a missing file. The P-384 key parses well and is turned down only by the
    // curve check.
    const Case cases[] = {
        {"not a key", "garbage\n"},
        {"empty", ""},
        {"a key of another curve", privateKeyPEM(EVP_EC_gen("P-384"))},
    };
    test::TempDir dir;
    std::vector<std::filesystem::path> copies;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the good key the round before left. The temporary stream is closed at the end
        // of the statement, so the content is on file before the key is loaded.
        std::ofstream(dir / SigningKey::fileName) << c.content;
        auto key = SigningKey::loadOrCreate(dir.path());
        ASSERT_TRUE(key) << key.error();
        ASSERT_TRUE(key->setAsideFile());
        EXPECT_EQ(key->setAsideFile()->parent_path(), dir.path());
        copies.push_back(*key->setAsideFile());
        // Shows that the new key was stored and not just returned, and that a later start has
        // nothing set aside to report.
        auto again = SigningKey::loadOrCreate(dir.path());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->keyId(), key->keyId());
        EXPECT_FALSE(again->setAsideFile());
    }
    ASSERT_EQ(copies.size(), std::size(cases));
    // Checked after all the rounds, so a later copy that had replaced an earlier one would show up
    // as the wrong content.
    for (std::size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(keyFileContent(copies[i]), cases[i].content) << cases[i].name;
}

TEST(SigningKeyTest, TokensHaveTheKeysIdAndTheJWSLayout) {
    auto key = SigningKey::generate();
    ASSERT_TRUE(key);
    auto token = key->sign({{"user_id", "u"}});
    ASSERT_TRUE(token) << token.error();
    const auto firstDot = token->find('.');
    const auto secondDot = token->find('.', firstDot + 1);
    ASSERT_NE(secondDot, std::string::npos);
    // Exactly two dots: header, claims and signature, with none inside a part.
    EXPECT_EQ(token->find('.', secondDot + 1), std::string::npos);
    // r and s of 32 bytes each: 86 characters without padding.
    EXPECT_EQ(token->size() - secondDot - 1, 86u);
    // These characters belong to standard base64 only; finding one would mean a part was not put
    // into the URL form.
    EXPECT_EQ(token->find_first_of("+/="), std::string::npos);
}

TEST(PrivateFileTest, ASecondCallReadsWhatTheFirstWroteAndDataFilesAreReplacedWhole) {
    test::TempDir dir;
    // Counts the calls of `make`, so a second call would show both here and as "value-2" in the
    // result.
    int made = 0;
    auto make = [&]() -> std::expected<std::string, std::string> {
        return "value-" + std::to_string(++made);
    };
    EXPECT_EQ(readOrCreatePrivateFile(dir / "token", make), "value-1");
    EXPECT_EQ(readOrCreatePrivateFile(dir / "token", make), "value-1");
    EXPECT_EQ(made, 1);
    auto failing = []() -> std::expected<std::string, std::string> { return std::unexpected("no source"); };
    // The error of `make` comes back unchanged, and no file may remain that a later call would
    // take for the content.
    EXPECT_EQ(readOrCreatePrivateFile(dir / "other", failing), std::unexpected(std::string("no source")));
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));

    ASSERT_TRUE(replaceDataFile(dir / "keys.json", "{}"));
    // The second call meets an existing file and must replace all of it, where
    // readOrCreatePrivateFile() would have kept the old one.
    ASSERT_TRUE(replaceDataFile(dir / "keys.json", "{\"a\":1}"));
    EXPECT_EQ(keyFileContent(dir / "keys.json"), "{\"a\":1}");
    EXPECT_EQ(modeOf(dir / "keys.json"), 0600u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

} // namespace
} // namespace kv::backend
