#pragma once
// The endpoints of the cloud functions the application calls. Each case names one base address that
// requests append their path to. No address is built in except the local development server's
// loopback default; the others come from the configuration (settings file or environment):
//
//   setting "app.cloudFunctions.localOrigin"       local (default http://127.0.0.1:8081, no path)
//   setting "app.cloudFunctions.origin"            staging "/staging", production "/production",
//                                                  languageService "/Language-service-with-streaming",
//                                                  chatCompletionStaging "/chatCompletion-staging",
//                                                  languageServiceStaging
//                                                  "/language-service-with-streaming-staging"
//   setting "app.cloudFunctions.annotationOrigin"  annotationService "/default"
//
// An origin is "scheme://host[:port]" with scheme http or https; a trailing "/" is dropped.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kv::llm {
class Configuration;
}

namespace kv::app {

enum class CloudFunctionsEnvironment {
    local,
    staging,
    production,
    languageService,
    chatCompletionStaging,
    languageServiceStaging,
    annotationService
};

inline constexpr CloudFunctionsEnvironment allCloudFunctionsEnvironments[] = {
    CloudFunctionsEnvironment::local,
    CloudFunctionsEnvironment::staging,
    CloudFunctionsEnvironment::production,
    CloudFunctionsEnvironment::languageService,
    CloudFunctionsEnvironment::chatCompletionStaging,
    CloudFunctionsEnvironment::languageServiceStaging,
    CloudFunctionsEnvironment::annotationService};

// The case name, for log lines and settings views.
std::string_view caseName(CloudFunctionsEnvironment environment);
std::optional<CloudFunctionsEnvironment> cloudFunctionsEnvironmentFromCaseName(std::string_view name);

// Why an address is missing or unusable; names the setting, never its value.
struct EndpointSettingError {
    std::string message;
};

// The base address of an environment: origin followed by the environment's path, no trailing slash.
std::expected<std::string, EndpointSettingError> baseAddress(CloudFunctionsEnvironment environment,
                                                             const llm::Configuration& configuration);

} // namespace kv::app
