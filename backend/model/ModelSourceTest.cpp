// The model source reads the settings at every call: nothing configured, an endpoint, a GGUF file,
// and changes between calls.
#include "backend/model/ModelSource.h"

#include "backend/model/ModelSettings.h"
#include "llm/testing/TinyModels.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace kv::backend {
namespace {

using Kind = ModelError::Kind;

// Settings and secrets a test changes between calls.
struct MutableSources {
    // Guards both maps, which the lookups may read while a test changes them.
    std::mutex mutex;
    std::map<std::string, std::string> settings;
    std::map<std::string, std::string> secrets;

    void set(const std::string& key, std::string value) {
        std::lock_guard lock(mutex);
        settings[key] = std::move(value);
    }
    // The lookups keep a pointer to this object and a reference to one of its maps, so it must
    // outlive the configuration. The tests declare it before the ModelSource, which is therefore
    // destroyed first. Because the maps are searched at each lookup, a later change is seen
    // without building a new configuration.
    llm::Configuration configuration() {
        auto lookup = [this](std::map<std::string, std::string>& table) {
            return [this, &table](std::string_view key) -> std::optional<std::string> {
                std::lock_guard lock(mutex);
                auto it = table.find(std::string(key));
                // The value is copied while the lock is still held, so no reference into the map
                // gets out.
                return it == table.end() ? std::nullopt : std::optional(it->second);
            };
        };
        return llm::Configuration(llm::ConfigurationSources{lookup(settings), lookup(secrets)});
    }
};

TEST(ModelSource, NothingConfiguredGivesTheMessageThatSaysWhatToSetUp) {
    MutableSources sources;
    ModelSource source(sources.configuration());
    auto client = source.current();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, Kind::notConfigured);
    EXPECT_EQ(client.error().message, noModelMessage);

    // An endpoint that is set but refused is also notConfigured, so the message has to tell the
    // cases apart: it must name the scheme that is wanted.
    sources.set(modelEndpointKey, "ftp://example/v1");
    client = source.current();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, Kind::notConfigured);
    EXPECT_NE(client.error().message.find("http"), std::string::npos);
}

TEST(ModelSource, AChangedSettingOrKeyGivesANewClientAtTheNextCall) {
    MutableSources sources;
    sources.set(modelEndpointKey, "http://127.0.0.1:9/v1");
    sources.set(modelNameKey, "small");
    ModelSource source(sources.configuration());
    auto first = source.current();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ((*first)->describe(), "small at http://127.0.0.1:9/v1");
    // The same pointer shows that unchanged settings reuse the client.
    EXPECT_EQ(source.current().value(), *first);

    sources.set(modelNameKey, "large");
    auto renamed = source.current();
    ASSERT_TRUE(renamed);
    // The first client is still held here, so the new one cannot have been given its address, and
    // different pointers do mean different clients.
    EXPECT_NE(*renamed, *first);
    EXPECT_EQ((*renamed)->describe(), "large at http://127.0.0.1:9/v1");

    {
        // set writes only to the settings map, so the secret is stored directly, under the same
        // lock.
        std::lock_guard lock(sources.mutex);
        sources.secrets[modelApiKeyAccount] = "sk-new-key-0123456789";
    }
    EXPECT_NE(source.current().value(), *renamed);
}

TEST(ModelSource, AGgufModelStaysLoadedWhileItsFileIsUnchanged) {
    kv::test::TempDir folder;
    const auto file = folder / "model.gguf";
    // Works on a copy because the file is overwritten further down.
    std::filesystem::copy_file(llm::testing::tinyChatModel(), file);
    MutableSources sources;
    sources.set(modelFileKey, file.string());
    sources.set("llm.llama.threads", "1");
    ModelSource source(sources.configuration());
    auto loaded = source.current();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ((*loaded)->describe(), "the GGUF model model.gguf");

    // The name is not in a GGUF file's key, so changing it must not load the model again.
    sources.set(modelNameKey, "ignored for a file");
    EXPECT_EQ(source.current().value(), *loaded);

    std::filesystem::copy_file(llm::testing::tinyLoopModel(), file,
                               std::filesystem::copy_options::overwrite_existing);
    // Moving the time five seconds on makes the key differ even if the two models were equal in
    // size and the copy fell within one tick of the file system's clock.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    auto replaced = source.current();
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, *loaded);

    // A new path changes the key, so the client that was loaded must not be returned in place of
    // the error.
    sources.set(modelFileKey, (folder / "missing.gguf").string());
    auto missing = source.current();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::unavailable);

    // An endpoint wins over a file.
    sources.set(modelEndpointKey, "http://127.0.0.1:9/v1");
    // The file setting still names the missing file, but keyFor returns before looking at it. The
    // model name set earlier, unused until now, takes effect.
    auto endpoint = source.current();
    ASSERT_TRUE(endpoint);
    EXPECT_EQ((*endpoint)->describe(), "ignored for a file at http://127.0.0.1:9/v1");
}

} // namespace
} // namespace kv::backend
