/*
 * Checks which variable names count as secret, and that taking the secrets out of the process
 * environment leaves them available to the configuration. The second test sets real variables,
 * takes them, and then asks getenv, the taken copy and a Configuration built from it. Order
 * matters there: the copy is moved into the configuration, so it is questioned first.
 */
#include "llm/SecretEnvironment.h"

#include "llm/Configuration.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::llm {
namespace {

// A name needs the KV_ prefix, one of the endings, and at least one character between them: KV_KEY
// has 6 characters, which is not more than 3 + 3.
TEST(SecretEnvironment, NamesOfKeysAndTokensAreSecretOthersAreNot) {
    struct Case {
        const char* name;
        bool secret;
    };
    const Case cases[] = {
        {"KV_LLM_GROQ_APIKEY", true},
        {"KV_AGENT_SERVER_STAGINGTOKEN", true},
        {"KV_AGENT_LANGUAGESERVICE_TOKEN", true},
        {"KV_SOME_SECRET", true},
        {"KV_MAIL_PASSWORD", true},
        {"KV_LLM_GROQ_HOST", false},
        {"KV_SETTINGS_FILE", false},
        {"KV_SOURCE_DIR", false},
        {"KV_KEY", false},         // nothing but the ending
        {"OPENAI_API_KEY", false}, // not one of ours: left to whoever set it
        {"KV_LLM_GROQ_APIKEYS", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSecretVariable(c.name), c.secret) << c.name;
}

TEST(SecretEnvironment, KeysLeaveTheEnvironmentAndTheConfigurationStillAnswersThem) {
    ASSERT_EQ(::setenv("KV_LLM_ENVTEST_APIKEY", "sk-env-test-1234", 1), 0);
    ASSERT_EQ(::setenv("KV_LLM_ENVTEST_HOST", "host.test", 1), 0);
    // An empty secret is removed from the environment like any other, but value() then reports it
    // as absent.
    ASSERT_EQ(::setenv("KV_LLM_EMPTYTEST_APIKEY", "", 1), 0);

    SecretEnvironment taken = SecretEnvironment::takeFromProcess();

    EXPECT_EQ(std::getenv("KV_LLM_ENVTEST_APIKEY"), nullptr) << "a child would inherit the key";
    EXPECT_EQ(std::getenv("KV_LLM_EMPTYTEST_APIKEY"), nullptr);
    ASSERT_NE(std::getenv("KV_LLM_ENVTEST_HOST"), nullptr) << "a host is no secret and stays";
    EXPECT_EQ(taken.value("KV_LLM_ENVTEST_APIKEY"), "sk-env-test-1234");
    EXPECT_EQ(taken.value("KV_LLM_EMPTYTEST_APIKEY"), std::nullopt);

    test::TempDir dir;
    platform::Settings settings(dir / "settings.json");
    platform::MemorySecretStore store;
    ASSERT_TRUE(store.store("llm.storeOnly.apiKey", "sk-from-store"));
    const Configuration configuration(defaultConfigurationSources(settings, store, std::move(taken)));
    // The account name maps to KV_LLM_ENVTEST_APIKEY; the next check uses an account that only the
    // store holds.
    EXPECT_EQ(configuration.secret("llm.envTest.apiKey"), "sk-env-test-1234");
    EXPECT_EQ(configuration.secret("llm.storeOnly.apiKey"), "sk-from-store");
    EXPECT_EQ(configuration.setting("llm.envTest.host"), "host.test");
    ::unsetenv("KV_LLM_ENVTEST_HOST");
}

} // namespace
} // namespace kv::llm
