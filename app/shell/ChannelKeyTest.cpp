/*
 * Checks that generated keys are well formed and distinct, then runs loadOrCreateChannelKey
 * through a table of store and file states. Each case builds its state in a temporary folder,
 * makes the call, and compares the returned key with what the file and the store hold afterwards.
 * A second call then has to give the same key, which shows that the first one really kept it.
 */
#include "app/shell/ChannelKey.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

namespace kv::app {
namespace {

namespace fs = std::filesystem;

// A secret store that cannot be reached.
class UnavailableStore final : public platform::SecretStore {
public:
    // All three overrides give the same error, so no key can come from this store or stay in it,
    // and the file alone has to carry it.
    std::expected<void, platform::SecretError> write(const std::string&, const std::string&) override {
        return std::unexpected(platform::SecretError::serviceUnavailable);
    }
    std::expected<std::optional<std::string>, platform::SecretError> read(const std::string&) override {
        return std::unexpected(platform::SecretError::serviceUnavailable);
    }
    std::expected<bool, platform::SecretError> clear(const std::string&) override {
        return std::unexpected(platform::SecretError::serviceUnavailable);
    }
};

// Reads the first line without its newline, so the result compares directly with a key; a file
// that cannot be opened gives an empty string.
std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

// The mode is set by chmod after writing, because the mode a stream creates a file with depends on
// the umask.
void writeFile(const fs::path& file, const std::string& text, mode_t mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
    ::chmod(file.c_str(), mode);
}

// lstat describes a symbolic link itself, not its target, so a link left in place would not pass
// for the file. The mask keeps only the permission bits.
mode_t modeOf(const fs::path& file) {
    struct stat info {};
    ::lstat(file.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(ChannelKey, NewKeysAreRandomAndPrintable) {
    // A set drops duplicates, so a size of 20 after 20 inserts means that no key came twice.
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        const auto key = makeChannelKey();
        EXPECT_TRUE(isChannelKey(key)) << key;
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 20u);
}

// Where the key comes from and what the store and the file hold afterwards.
TEST(ChannelKey, SourcesTable) {
    // Both have the full 64 characters and pass isChannelKey, so a case that ignores one of them
    // does so because of where it lies, not its form.
    const std::string a(64, 'a'), b(64, 'b');
    enum class Store { empty, holdsA, unavailable };
    enum class File { none, holdsB, holdsBReadableByOthers, symlinkToB, garbage };
    struct Case {
        const char* name;
        Store store;
        File file;
        std::optional<std::string> expected; // none: a new key
    };
    const Case cases[] = {
        {"first run makes a key", Store::empty, File::none, std::nullopt},
        {"the store's key wins and rewrites the file", Store::holdsA, File::holdsB, a},
        {"the store's key brings the file back", Store::holdsA, File::none, a},
        {"the file's key fills an empty store", Store::empty, File::holdsB, b},
        {"without a store the file's key serves", Store::unavailable, File::holdsB, b},
        {"a file others can read is not trusted", Store::unavailable, File::holdsBReadableByOthers,
         std::nullopt},
        {"a symbolic link is not followed", Store::empty, File::symlinkToB, std::nullopt},
        {"a file without a key is replaced", Store::empty, File::garbage, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder and store are new for each case, so no key carries over from the case before.
        test::TempDir dir;
        const fs::path file = dir / "config" / "kevolta" / "channel-key";
        const fs::path elsewhere = dir / "elsewhere";
        platform::MemorySecretStore memory;
        UnavailableStore unavailable;
        // The cast gives both branches of the conditional the common base type.
        platform::SecretStore& store =
            c.store == Store::unavailable ? static_cast<platform::SecretStore&>(unavailable) : memory;
        if (c.store == Store::holdsA)
            ASSERT_TRUE(memory.store(channelKeyAccount, a));
        switch (c.file) {
        case File::none:
            break;
        case File::holdsB:
            writeFile(file, b, 0600);
            break;
        case File::holdsBReadableByOthers:
            writeFile(file, b, 0644);
            break;
        case File::symlinkToB:
            writeFile(elsewhere, b, 0600);
            // writeFile made only the folder of the link's target; the folder for the link itself
            // must exist before the link can be created.
            fs::create_directories(file.parent_path());
            fs::create_symlink(elsewhere, file);
            break;
        case File::garbage:
            // Five characters, private mode: the file can be read, and only the length check turns
            // it down.
            writeFile(file, "short", 0600);
            break;
        }

        const auto key = loadOrCreateChannelKey(store, file);
        ASSERT_TRUE(key) << key.error();
        EXPECT_TRUE(isChannelKey(*key));
        // A new key is random, so the test can only say that it is neither of the two known ones.
        if (c.expected)
            EXPECT_EQ(*key, *c.expected);
        else
            EXPECT_TRUE(*key != a && *key != b);
        // Holds in every case, also when the key came from the store: the file must end up with
        // the returned key, as a regular file with mode 0600.
        EXPECT_EQ(fileText(file), *key);
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_FALSE(fs::is_symlink(file));
        // Shows that the link was replaced and not written through.
        if (c.file == File::symlinkToB)
            EXPECT_EQ(fileText(elsewhere), b) << "the link's target is left alone";
        if (c.store != Store::unavailable)
            EXPECT_EQ(memory.lookup(channelKeyAccount).value(), *key);
        // For the unavailable store this second key can only come from the file written by the
        // first call.
        EXPECT_EQ(loadOrCreateChannelKey(store, file).value(), *key) << "the next run reads the same key";
    }
}

} // namespace
} // namespace kv::app
