// The model section's store: the entries land under the keys the local back end reads, the key only
// in the secret store (never in the settings file), and a save that cannot be made whole changes
// nothing: an endpoint that is no web address, or a key the secret store refuses.

#include "app/account/views/ModelSettingsStore.h"

#include "app/account/views/testing/RefusingSecretStore.h"
#include "backend/model/ModelSettings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kv::app {
namespace {

using Kind = ModelSettingsSaveError::Kind;

// The store refers to the settings and the secrets, and the settings file lies in the temporary
// directory, so the members are declared in that order and destroyed in reverse.
struct StoreFixture {
    test::TempDir dir;
    platform::Settings settings{dir / "settings.json", platform::Settings::Options{std::chrono::hours(1)}};
    platform::MemorySecretStore secrets;
    ModelSettingsStore store{settings, secrets};

    // Reads the file from disk and not through Settings, so it shows only what has really been
    // written. A missing file gives an empty string.
    std::string settingsFile() const {
        std::ifstream in(dir / "settings.json");
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST(ModelSettingsStoreTest, EntriesGoWhereTheBackEndReadsThemAndTheKeyOnlyToTheSecretStore) {
    StoreFixture f;
    // The endpoint has blanks on both sides and the key ends in a line break, as pasted text often
    // does; the checks below expect both trimmed.
    ASSERT_TRUE(f.store.save({.endpoint = "  http://127.0.0.1:8080/v1 \n", .name = "small-model", .file = ""},
                             std::string("sk-secret-42\n")));

    // Reads the entries back through the default configuration and ModelSettings, so a store that
    // wrote under other keys than those read there would fail here.
    const llm::Configuration configuration(llm::defaultConfigurationSources(f.settings, f.secrets));
    const auto read = backend::ModelSettings::read(configuration);
    EXPECT_EQ(read.endpoint, std::optional<std::string>("http://127.0.0.1:8080/v1")) << "blanks dropped";
    EXPECT_EQ(read.name, std::optional<std::string>("small-model"));
    EXPECT_FALSE(read.file);
    EXPECT_TRUE(read.hasApiKey());
    // The call to value() unwraps the result of the lookup, leaving the optional that tells
    // whether a key is there.
    EXPECT_EQ(f.secrets.lookup(backend::modelApiKeyAccount).value(),
              std::optional<std::string>("sk-secret-42"));

    const std::string file = f.settingsFile();
    EXPECT_NE(file.find("http://127.0.0.1:8080/v1"), std::string::npos) << "saved at once: " << file;
    EXPECT_EQ(file.find("sk-secret-42"), std::string::npos) << "the key stays out of the settings file";
    // Not even the account name under which the key is stored may appear in the file.
    EXPECT_EQ(file.find(backend::modelApiKeyAccount), std::string::npos);
    EXPECT_EQ(
        f.store.entries(),
        (ModelSettingsEntries{.endpoint = "http://127.0.0.1:8080/v1", .name = "small-model", .file = ""}));

    // A second save without a typed key keeps the stored one; emptied entries go.
    ASSERT_TRUE(f.store.save({.endpoint = "", .name = " ", .file = "/models/tiny.gguf"}, std::nullopt));
    EXPECT_EQ(f.store.entries(),
              (ModelSettingsEntries{.endpoint = "", .name = "", .file = "/models/tiny.gguf"}));
    // entries() gives an empty string for a missing setting and for an empty one alike, so the
    // settings are asked directly whether the entries are really gone. The name was a single
    // blank, which is trimmed to nothing and removed as well.
    EXPECT_FALSE(f.settings.value(backend::modelEndpointKey));
    EXPECT_FALSE(f.settings.value(backend::modelNameKey));
    // The key is still the one from the first save, as the second passed none.
    EXPECT_TRUE(f.store.hasKey());
    ASSERT_TRUE(f.store.removeKey());
    EXPECT_FALSE(f.store.hasKey());
}

TEST(ModelSettingsStoreTest, ASaveThatCannotBeMadeWholeChangesNothing) {
    const ModelSettingsEntries before{.endpoint = "https://api.example.com/v1", .name = "before", .file = ""};
    struct Case {
        const char* name;
        std::string endpoint;
        bool refusingSecrets;
        // The kind of error expected, or nullopt when the save has to succeed.
        std::optional<Kind> error;
    };
    const Case cases[] = {
        {"an https address", "https://models.example/v1", false, std::nullopt},
        {"a loopback server", "http://127.0.0.1:8080/v1", false, std::nullopt},
        {"no scheme", "api.example.com/v1", false, Kind::badEndpoint},
        {"another scheme", "ftp://api.example.com/v1", false, Kind::badEndpoint},
        {"no host", "https:///v1", false, Kind::badEndpoint},
        {"a file address", "file:///etc/passwd", false, Kind::badEndpoint},
        {"no keyring running", "https://models.example/v1", true, Kind::noKeyring},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        // The starting entries are saved without a key, so any key found after a failed save must
        // have come from that save.
        ASSERT_TRUE(f.store.save(before, std::nullopt));
        testing::RefusingSecretStore refusing;
        // A second store over the same settings, so that the entries saved above are the ones at
        // risk. The cast gives both branches the common base type, which the conditional needs to
        // yield a reference.
        ModelSettingsStore store(f.settings, c.refusingSecrets ? static_cast<platform::SecretStore&>(refusing)
                                                               : f.secrets);
        const auto saved =
            store.save({.endpoint = c.endpoint, .name = "after", .file = ""}, std::string("sk-7"));
        if (!c.error) {
            ASSERT_TRUE(saved) << saved.error().message;
            EXPECT_EQ(store.entries().endpoint, c.endpoint);
            EXPECT_TRUE(store.hasKey());
            continue;
        }
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, *c.error);
        EXPECT_TRUE(saved.error().message.starts_with("Not saved")) << saved.error().message;
        // Only this error asks the user to install something.
        if (c.refusingSecrets)
            EXPECT_NE(saved.error().message.find("Install gnome-keyring"), std::string::npos)
                << "no keyring running: the message names what to install: " << saved.error().message;
        EXPECT_EQ(saved.error().message.find("sk-7"), std::string::npos) << "the message never holds the key";
        // The name "after" was part of the refused save too, so comparing all the entries catches
        // one that was stored in part.
        EXPECT_EQ(store.entries(), before);
        EXPECT_FALSE(store.hasKey());
        // hasKey is also false when the store cannot be read. This lookup has to succeed and find
        // nothing, which rules that out for the working store.
        EXPECT_FALSE(f.secrets.lookup(backend::modelApiKeyAccount).value());
    }
}

} // namespace
} // namespace kv::app
