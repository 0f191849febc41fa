/*
 * Checks the mapping from environment and settings to base address, first with the settings in
 * place, then with absent or malformed ones. Both tests run a table of cases and trace the case
 * name, so a failure tells which row it came from. The error cases also check that messages name
 * the setting and keep its value out.
 */
#include "app/services/CloudFunctionsEnvironment.h"

#include "llm/Configuration.h"

#include <gtest/gtest.h>

#include <map>

namespace kv::app {
namespace {

using Env = CloudFunctionsEnvironment;

llm::Configuration configured(std::map<std::string, std::string> settings) {
    return llm::Configuration(llm::fixedConfigurationSources(std::move(settings), {}));
}

TEST(CloudFunctionsEnvironmentTest, EachCaseAppendsItsPathToItsConfiguredOrigin) {
    // The first origin ends in "/" to show that it is dropped before the path is added, and the
    // second has a port to show that it is kept.
    const auto configuration = configured({
        {"app.cloudFunctions.origin", "https://functions.test/"},
        {"app.cloudFunctions.annotationOrigin", "https://gateway.test:8443"},
        {"app.cloudFunctions.localOrigin", "http://127.0.0.1:9000"},
    });
    struct Case {
        Env environment;
        const char* name;
        const char* address;
    };
    const Case cases[] = {
        {Env::local, "local", "http://127.0.0.1:9000"},
        {Env::staging, "staging", "https://functions.test/staging"},
        {Env::production, "production", "https://functions.test/production"},
        {Env::languageService, "languageService", "https://functions.test/Language-service-with-streaming"},
        {Env::chatCompletionStaging, "chatCompletionStaging",
         "https://functions.test/chatCompletion-staging"},
        {Env::languageServiceStaging, "languageServiceStaging",
         "https://functions.test/language-service-with-streaming-staging"},
        {Env::annotationService, "annotationService", "https://gateway.test:8443/default"},
    };
    // Fails when an environment is added to the list of all cases without a row here.
    ASSERT_EQ(std::size(cases), std::size(allCloudFunctionsEnvironments));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto address = baseAddress(c.environment, configuration);
        ASSERT_TRUE(address) << address.error().message;
        EXPECT_EQ(*address, c.address);
        // The two name lookups must be inverses of each other for each environment.
        EXPECT_EQ(caseName(c.environment), c.name);
        EXPECT_EQ(cloudFunctionsEnvironmentFromCaseName(c.name), c.environment);
    }
    // Differs from a real name by its capital letter alone, so the lookup must not ignore case.
    EXPECT_FALSE(cloudFunctionsEnvironmentFromCaseName("Production"));
}

TEST(CloudFunctionsEnvironmentTest, AMissingOrUnusableOriginIsAnErrorThatNamesTheSettingNotTheValue) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        Env environment;
        std::optional<std::string> address; // absent: an error naming errorNames
        // Read only in rows without an address, so the success row leaves it out.
        const char* errorNames = "";
    };
    // The rows fall into two kinds of failure: a setting that is absent or empty, and one that is
    // present but not a plain http or https origin. The annotation rows show that setting the
    // functions origin doesn't help an environment that reads another key.
    const Case cases[] = {
        {"nothing configured: only local has a default", {}, Env::local, "http://127.0.0.1:8081"},
        {"nothing configured", {}, Env::production, std::nullopt, "app.cloudFunctions.origin"},
        {"nothing configured, annotation",
         {},
         Env::annotationService,
         std::nullopt,
         "app.cloudFunctions.annotationOrigin"},
        {"the functions origin does not serve annotation",
         {{"app.cloudFunctions.origin", "https://functions.test"}},
         Env::annotationService,
         std::nullopt,
         "app.cloudFunctions.annotationOrigin"},
        {"an empty value counts as absent",
         {{"app.cloudFunctions.origin", ""}},
         Env::staging,
         std::nullopt,
         "app.cloudFunctions.origin"},
        {"not http",
         {{"app.cloudFunctions.origin", "ftp://functions.test"}},
         Env::staging,
         std::nullopt,
         "app.cloudFunctions.origin"},
        {"a path is not an origin",
         {{"app.cloudFunctions.origin", "https://functions.test/prod"}},
         Env::production,
         std::nullopt,
         "app.cloudFunctions.origin"},
        {"credentials are not an origin",
         {{"app.cloudFunctions.origin", "https://user:pw@functions.test"}},
         Env::production,
         std::nullopt,
         "app.cloudFunctions.origin"},
        {"a bad local origin has no fallback",
         {{"app.cloudFunctions.localOrigin", "127.0.0.1:8081"}},
         Env::local,
         std::nullopt,
         "app.cloudFunctions.localOrigin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto address = baseAddress(c.environment, configured(c.settings));
        if (c.address) {
            ASSERT_TRUE(address) << address.error().message;
            EXPECT_EQ(*address, *c.address);
            // The remaining checks are for errors, and this case has an address.
            continue;
        }
        ASSERT_FALSE(address) << *address;
        // The two keys don't contain one another, so finding one in the message proves that the
        // right setting was named.
        EXPECT_NE(address.error().message.find(c.errorNames), std::string::npos) << address.error().message;
        for (const auto& [key, value] : c.settings) {
            // Searching for an empty string succeeds at position 0, so an empty value would fail
            // the check below whatever the message says.
            if (!value.empty()) {
                EXPECT_EQ(address.error().message.find(value), std::string::npos) << address.error().message;
            }
        }
    }
}

} // namespace
} // namespace kv::app
