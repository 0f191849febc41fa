/*
 * Maps each environment to a base address through one table, whose rows give a name, the setting
 * that holds the origin, and a path. baseAddress finds the row, reads the setting, checks and
 * normalizes the origin, then appends the path. The name lookups read the same table, so names and
 * addresses stay in step.
 */
#include "app/services/CloudFunctionsEnvironment.h"

#include "agent/Server/ServerEnvironment.h"
#include "llm/Configuration.h"

namespace kv::app {
namespace {

constexpr std::string_view defaultLocalOrigin = "http://127.0.0.1:8081";
constexpr std::string_view functionsOrigin = "app.cloudFunctions.origin";

// Rows may share an originSetting and differ in path alone. A path is empty or starts with "/",
// since it is joined to the origin as it stands.
struct Endpoint {
    CloudFunctionsEnvironment environment;
    std::string_view name;
    std::string_view originSetting;
    std::string_view path;
};

constexpr Endpoint endpoints[] = {
    {CloudFunctionsEnvironment::local, "local", "app.cloudFunctions.localOrigin", ""},
    {CloudFunctionsEnvironment::staging, "staging", functionsOrigin, "/staging"},
    {CloudFunctionsEnvironment::production, "production", functionsOrigin, "/production"},
    {CloudFunctionsEnvironment::languageService, "languageService", functionsOrigin,
     "/Language-service-with-streaming"},
    {CloudFunctionsEnvironment::chatCompletionStaging, "chatCompletionStaging", functionsOrigin,
     "/chatCompletion-staging"},
    {CloudFunctionsEnvironment::languageServiceStaging, "languageServiceStaging", functionsOrigin,
     "/language-service-with-streaming-staging"},
    {CloudFunctionsEnvironment::annotationService, "annotationService", "app.cloudFunctions.annotationOrigin",
     "/default"},
};

const Endpoint& endpointOf(CloudFunctionsEnvironment environment) {
    for (const auto& endpoint : endpoints)
        if (endpoint.environment == environment)
            return endpoint;
    // A value without a row gets the first one, local, so the order of the table matters here.
    return endpoints[0];
}

} // namespace

std::string_view caseName(CloudFunctionsEnvironment environment) {
    return endpointOf(environment).name;
}

// The match is exact and case-sensitive: "production" is found, "Production" is not.
std::optional<CloudFunctionsEnvironment> cloudFunctionsEnvironmentFromCaseName(std::string_view name) {
    for (const auto& endpoint : endpoints)
        if (endpoint.name == name)
            return endpoint.environment;
    return std::nullopt;
}

std::expected<std::string, EndpointSettingError> baseAddress(CloudFunctionsEnvironment environment,
                                                             const llm::Configuration& configuration) {
    const Endpoint& endpoint = endpointOf(environment);
    const std::string key(endpoint.originSetting);
    std::optional<std::string> configured = configuration.setting(key);
    // The default stands in for an absent setting only. A local origin that is set but malformed
    // goes on to the check below and gives an error.
    if (!configured && environment == CloudFunctionsEnvironment::local)
        configured = std::string(defaultLocalOrigin);
    if (!configured)
        return std::unexpected(EndpointSettingError{"no address configured for " +
                                                    std::string(endpoint.name) + ": set \"" + key + "\" or " +
                                                    llm::environmentName(key)});
    const auto origin = agent::normalizedOrigin(*configured);
    if (!origin)
        return std::unexpected(
            EndpointSettingError{"\"" + key + "\" is not an origin of the form scheme://host[:port]"});
    return *origin + std::string(endpoint.path);
}

} // namespace kv::app
