// The configuration the browser's clients read when the local back end runs: every back-end entry is
// the local one, whatever the user had, and the clients' own readers turn them into the local
// addresses; every other entry is the user's. A remote back end in the settings or the environment
// keeps the local one from starting.

#include "app/shell/LocalBackendConfiguration.h"

#include "agent/Server/ServerEnvironment.h"
#include "app/account/AuthenticationManager.h"
#include "app/services/CloudFunctionsEnvironment.h"
#include "llm/Redaction.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::app {
namespace {

// Checks the laying of the local back end's entries over a user's configuration, and the test for
// a remote back end, by comparing strings. The first two tests lay this one address over the same
// user's configuration: one reads the result key by key, the other through the functions the
// clients use to build addresses and pick tokens. The third gives remoteBackendConfigured one
// configuration after another and sets an environment variable of the whole process, which it has
// to remove again.
const LocalBackendAddress address{.baseURL = "http://127.0.0.1:40123",
                                  .token = "run-token-Zx81Lq0PaVbN3mWc7eRt5yUi2oKj",
                                  .publicKeysFile = "/data/kevolta/token-keys.json"};

// Three settings here (sign-in host, keys file, hipaaOrigin) and the production token share their
// keys with local entries but hold other values, so a wrong order of lookup shows up as the user's
// value. The model endpoint, the web site and the OpenAI key have no local entry and must come
// through. There is no "app.server.productionURL", which the last test relies on.
llm::Configuration userConfiguration() {
    return llm::Configuration(llm::fixedConfigurationSources(
        {{"app.auth.signInHost", "https://sign-in.example.org"},
         {"app.auth.publicKeysFile", "/home/ada/keys.json"},
         {"agent.server.hipaaOrigin", "https://agent.example.org"},
         {"backend.model.endpoint", "http://127.0.0.1:8080/v1"},
         {"app.website.host", "example.org"}},
        {{"app.server.productionToken", "the-users-own-token"}, {"llm.openai.apiKey", "sk-users-key"}}));
}

TEST(LocalBackendConfigurationTest, AnswersEveryBackEndEntryAndLeavesTheRestToTheUser) {
    const auto configuration = withLocalBackend(userConfiguration(), address);
    struct Case {
        const char* key;
        std::optional<std::string> expected;
    };
    // The expected value is optional so that a missing entry differs from an empty one:
    // "app.unknown" is in neither table, so the lookup falls through to the user's configuration
    // and ends as nullopt.
    const Case settings[] = {
        {"app.server.productionURL", address.baseURL},
        {"app.server.allowLoopbackHealthChecks", "true"},
        {"app.server.inThisProgram", "true"},
        {"app.cloudFunctions.origin", address.baseURL},
        {"app.cloudFunctions.annotationOrigin", address.baseURL},
        {"app.auth.signInHost", address.baseURL},
        {"app.auth.publicKeysFile", "/data/kevolta/token-keys.json"},
        {"agent.server.applicationServerURL", address.baseURL},
        {"agent.server.hipaaOrigin", address.baseURL},
        {"agent.cloudFunctions.origin", address.baseURL},
        {"agent.cloudFunctions.annotationOrigin", address.baseURL},
        {"backend.model.endpoint", "http://127.0.0.1:8080/v1"},
        {"app.website.host", "example.org"},
        {"app.unknown", std::nullopt},
    };
    for (const auto& c : settings)
        EXPECT_EQ(configuration.setting(c.key), c.expected) << c.key;
    const Case secrets[] = {
        {"app.server.productionToken", address.token},  {"app.cloudFunctions.token", address.token},
        {"agent.languageService.token", address.token}, {"agent.server.stagingToken", address.token},
        {"llm.openai.apiKey", "sk-users-key"},          {"llm.groq.apiKey", std::nullopt},
    };
    for (const auto& c : secrets)
        EXPECT_EQ(configuration.secret(c.key), c.expected) << c.key;

    // Nothing here registers the token; withLocalBackend did so when it built the configuration
    // above.
    const std::string line = llm::redacted("Authorization: Bearer " + address.token);
    EXPECT_EQ(line.find(address.token), std::string::npos) << line;
}

TEST(LocalBackendConfigurationTest, TheClientsReadersFindTheLocalBackEndEverywhere) {
    const auto configuration = withLocalBackend(userConfiguration(), address);
    const std::string base = address.baseURL;
    EXPECT_EQ(agent::baseAddress(agent::TestEnvironment::staging, configuration), base + "/hipaa-staging");
    EXPECT_EQ(agent::baseAddress(agent::TestEnvironment::production, configuration),
              base + "/hipaa-production");
    EXPECT_EQ(agent::baseAddress(agent::CloudFunctionsEnvironment::languageService, configuration),
              base + "/Language-service-with-streaming");
    // Staging and production have separate secret keys, and both are filled with the one token of
    // the run.
    EXPECT_EQ(agent::bearerToken(agent::TestEnvironment::staging, configuration), address.token);
    EXPECT_EQ(agent::bearerToken(agent::TestEnvironment::production, configuration), address.token);
    // Unqualified, these names are the app's own environments, a different enum from the agent's
    // above.
    EXPECT_EQ(baseAddress(CloudFunctionsEnvironment::production, configuration), base + "/production");
    EXPECT_EQ(baseAddress(CloudFunctionsEnvironment::staging, configuration), base + "/staging");
    EXPECT_EQ(baseAddress(CloudFunctionsEnvironment::annotationService, configuration), base + "/default");
    EXPECT_EQ(AuthenticationManager::signInPageURL(*configuration.setting("app.auth.signInHost")),
              base + "/web-sign-in?switchAccount=true");
}

TEST(LocalBackendConfigurationTest, ARemoteBackEndInTheSettingsOrTheEnvironmentIsTheUsersChoice) {
    EXPECT_FALSE(remoteBackendConfigured(llm::Configuration()));
    // This user has a production token but no production URL, and only the URL counts.
    EXPECT_FALSE(remoteBackendConfigured(userConfiguration()));
    EXPECT_TRUE(remoteBackendConfigured(llm::Configuration(
        llm::fixedConfigurationSources({{"app.server.productionURL", "https://backend.example.org"}}, {}))));

    // The program's own sources: the settings file first, then the environment.
    test::TempDir dir;
    platform::Settings settings(dir / "settings.json");
    platform::MemorySecretStore secrets;
    // Built once and asked three times: the later answers change only if the sources are read at
    // each call.
    const llm::Configuration program(llm::defaultConfigurationSources(settings, secrets));
    EXPECT_FALSE(remoteBackendConfigured(program));
    ::setenv("KV_APP_SERVER_PRODUCTIONURL", "https://backend.example.org", 1);
    // The key becomes the variable's name with a KV_ prefix, capitals, and underscores for dots.
    EXPECT_TRUE(remoteBackendConfigured(program));
    ::unsetenv("KV_APP_SERVER_PRODUCTIONURL");
    // The variable is gone by now, so a true answer can come only from the settings.
    settings.set("app.server.productionURL", std::string("https://backend.example.org"));
    EXPECT_TRUE(remoteBackendConfigured(program));
}

} // namespace
} // namespace kv::app
