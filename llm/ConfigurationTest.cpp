/*
 * Checks in which order the program's sources are asked, that a configuration without sources
 * answers nothing, and that a secret is hidden in log lines once it has been handed out. The order
 * test runs the real settings file and environment with an in-memory secret store, building them
 * anew for each row.
 */
#include "llm/Configuration.h"

#include "llm/Log.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kv::llm {
namespace {

// Sets or clears one environment variable for the length of a scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    // Leaves the variable unset whatever it held before, so a row cannot see the value of the
    // previous one.
    ~ScopedEnvironment() { unsetenv(name_.c_str()); }

private:
    std::string name_;
};

TEST(Configuration, ProgramSourcesOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;      // settings file, or secret store
        std::optional<std::string> environment; // KV_... variable
        std::optional<std::string> expected;
    };
    // A setting: the settings file first, then the environment.
    const Case settings[] = {
        {"file wins", "from-file", "from-env", "from-file"},
        {"empty in the file falls through", "", "from-env", "from-env"},
        {"environment only", std::nullopt, "from-env", "from-env"},
        {"nowhere", std::nullopt, std::nullopt, std::nullopt},
        {"empty everywhere is absent", "", "", std::nullopt},
    };
    // A secret: the environment first, then the secret store.
    const Case secrets[] = {
        {"environment wins", "from-store", "from-env", "from-env"},
        {"store only", "from-store", std::nullopt, "from-store"},
        {"empty in the store is absent", "", std::nullopt, std::nullopt},
        {"nowhere", std::nullopt, std::nullopt, std::nullopt},
    };
    const std::string key = "llm.configurationTest.entry";
    // The rows set the variable under this derived name; if the derivation changed, the later
    // failures would be hard to read.
    ASSERT_EQ(environmentName(key), "KV_LLM_CONFIGURATIONTEST_ENTRY");
    for (const auto& c : settings) {
        kv::test::TempDir dir;
        platform::Settings file(dir / "settings.json");
        // An empty stored value is written and a missing one is not, since the two are separate
        // cases.
        if (c.stored)
            file.set(key, *c.stored);
        platform::MemorySecretStore store;
        // Must live until the expectations are done: the sources read the environment at each
        // lookup, not when they are built.
        const ScopedEnvironment env(environmentName(key), c.environment);
        const Configuration configuration(defaultConfigurationSources(file, store));
        EXPECT_EQ(configuration.setting(key), c.expected) << "setting: " << c.name;
        // Settings and secrets share the variable name, so the environment value shows up as a
        // secret too. A value that is only in the settings file must not.
        EXPECT_EQ(configuration.secret(key),
                  c.environment && !c.environment->empty() ? c.environment : std::nullopt)
            << "a setting is not a secret: " << c.name;
    }
    for (const auto& c : secrets) {
        kv::test::TempDir dir;
        platform::Settings file(dir / "settings.json");
        platform::MemorySecretStore store;
        if (c.stored)
            ASSERT_TRUE(store.store(key, *c.stored));
        const ScopedEnvironment env(environmentName(key), c.environment);
        const Configuration configuration(defaultConfigurationSources(file, store));
        EXPECT_EQ(configuration.secret(key), c.expected) << "secret: " << c.name;
    }
}

TEST(Configuration, WithoutSourcesEverythingIsAbsent) {
    const Configuration none;
    EXPECT_EQ(none.setting("llm.openai.host"), std::nullopt);
    EXPECT_EQ(none.secret("llm.openai.apiKey"), std::nullopt);
    // Here the sources object exists but both of its functions are empty; calling an empty
    // std::function would throw.
    const Configuration emptySources{ConfigurationSources{}};
    EXPECT_EQ(emptySources.setting("llm.openai.host"), std::nullopt);
    EXPECT_EQ(emptySources.secret("llm.openai.apiKey"), std::nullopt);
}

TEST(Configuration, SecretsHandedOutAreRedactedInLogLines) {
    const Configuration configuration(fixedConfigurationSources(
        {{"llm.openai.host", "host-not-a-secret"}}, {{"llm.openai.apiKey", "sk-configuration-test-42"}}));
    ScopedLogCapture log;
    printLine("before: sk-configuration-test-42");
    // This lookup is what registers the secret. The line printed before it therefore keeps the
    // plain text, while the later one is redacted.
    ASSERT_EQ(configuration.secret("llm.openai.apiKey"), "sk-configuration-test-42");
    printLine("after: sk-configuration-test-42 at " + *configuration.setting("llm.openai.host"));
    EXPECT_EQ(log.text(), "before: sk-configuration-test-42\nafter: <redacted> at host-not-a-secret\n");
}

} // namespace
} // namespace kv::llm
