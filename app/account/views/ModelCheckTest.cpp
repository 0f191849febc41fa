/*
 * Checks which value wins when typed fields are laid over a stored configuration. Each case wraps
 * the same stored configuration with withTypedModel and compares the endpoint, the name and the
 * key it then answers. No model is asked, so the test needs no server.
 */
#include "app/account/views/ModelCheck.h"

#include "backend/model/ModelSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::app {
namespace {

// Test asks the model as the fields read, whatever is stored.
TEST(ModelCheckTest, TheTypedFieldsAreAskedBeforeWhatIsStored) {
    // Every entry has a stored value, so a lookup that wrongly passes through shows up as a
    // "stored" text. The deadline is no field of the section and has to come through unchanged.
    const llm::Configuration stored(
        llm::fixedConfigurationSources({{backend::modelEndpointKey, "https://stored.example/v1"},
                                        {backend::modelNameKey, "stored-model"},
                                        {"llm.request.deadlineSeconds", "30"}},
                                       {{backend::modelApiKeyAccount, "sk-stored"}}));
    struct Case {
        const char* name;
        ModelSettingsEntries typed;
        std::optional<std::string> key;
        // What the wrapped configuration should answer; nullopt means that it has no value at all.
        std::optional<std::string> endpoint, model, apiKey;
    };
    // In the last case the emptied fields must not fall back to the stored endpoint and name. They
    // are answered from the environment, so both variables are unset before the loop; otherwise
    // the result would depend on the machine.
    const Case cases[] = {
        {"typed fields and key",
         {"https://typed.example/v1", "typed-model", ""},
         "sk-typed",
         "https://typed.example/v1",
         "typed-model",
         "sk-typed"},
        {"no key typed: the stored one",
         {"https://typed.example/v1", "typed-model", ""},
         std::nullopt,
         "https://typed.example/v1",
         "typed-model",
         "sk-stored"},
        {"a pasted key with blanks around it",
         {"https://typed.example/v1", "typed-model", ""},
         " sk-typed\n",
         "https://typed.example/v1",
         "typed-model",
         "sk-typed"},
        {"an emptied field is no entry", {"", "", ""}, "sk-typed", std::nullopt, std::nullopt, "sk-typed"},
    };
    ::unsetenv(llm::environmentName(backend::modelEndpointKey).c_str());
    ::unsetenv(llm::environmentName(backend::modelNameKey).c_str());
    for (const Case& c : cases) {
        const auto configuration = withTypedModel(stored, c.typed, c.key);
        EXPECT_EQ(configuration.setting(backend::modelEndpointKey), c.endpoint) << c.name;
        EXPECT_EQ(configuration.setting(backend::modelNameKey), c.model) << c.name;
        EXPECT_EQ(configuration.secret(backend::modelApiKeyAccount), c.apiKey) << c.name;
        EXPECT_EQ(configuration.setting("llm.request.deadlineSeconds"), "30") << "other entries: " << c.name;
    }
}

} // namespace
} // namespace kv::app
