/*
 * Turns an environment and the caller's configuration into the base address and bearer token a
 * client needs, and converts goals and environments to and from text. An address starts as a
 * configured origin, is checked and trimmed by normalizedOrigin, and then receives the fixed path
 * of its environment. Errors travel as values through each step, so the caller gets the message of
 * the step that failed. No state is kept: the configuration is read again at each call.
 */
#include "agent/Server/ServerEnvironment.h"

#include "llm/Configuration.h"

#include <array>
#include <cctype>

namespace kv::agent {
namespace {

// Indexed by the numeric value of llmGoal, so the order here must be the order of the enum:
// controller_ask is 1 in both, verification 15. Swapping two entries would still compile but send
// the wrong goal. With fewer than 16 names the remaining entries would be empty.
constexpr std::array<std::string_view, 16> goalNames = {"controller_set_slider",
                                                        "controller_ask",
                                                        "controller_htmlGrounding",
                                                        "orvane_system1_planner",
                                                        "orvane_system2_planner",
                                                        "orvane_task_verification",
                                                        "orvane1_high_level_plan",
                                                        "orvane1_subtask_plan",
                                                        "orvane1_high_level_ask",
                                                        "orvane1_task_verification",
                                                        "orvane1_subtask_verification",
                                                        "anthropic_computer_use",
                                                        "openai_computer_use",
                                                        "rephrase_plan",
                                                        "testing",
                                                        "verification"};

constexpr std::string_view defaultLocalOrigin = "http://127.0.0.1:8081";

// Reads one origin setting. The fallback stands in only for a missing value; a value that is
// present but malformed is an error even where a fallback exists, so a typing mistake does not
// silently lead to the local server.
std::expected<std::string, ServerSettingError> origin(const llm::Configuration& configuration,
                                                      const std::string& key,
                                                      std::optional<std::string_view> fallback = {}) {
    auto value = configuration.setting(key);
    if (!value) {
        // The fallback skips normalizedOrigin, so it must already be an origin without a trailing
        // slash.
        if (fallback)
            return std::string(*fallback);
        return std::unexpected(
            ServerSettingError{"no address configured: set \"" + key + "\" or " + llm::environmentName(key)});
    }
    auto normalized = normalizedOrigin(*value);
    // The message names the key but leaves out the rejected value.
    if (!normalized)
        return std::unexpected(
            ServerSettingError{"\"" + key + "\" is not an origin of the form scheme://host[:port]"});
    return *normalized;
}

// Appends a path to a good origin and hands an error on untouched, which lets callers nest the two
// calls without a check in between. The base carries no trailing slash, so the path must bring its
// leading one.
std::expected<std::string, ServerSettingError> withPath(std::expected<std::string, ServerSettingError> base,
                                                        std::string_view path) {
    if (!base)
        return base;
    return *base + std::string(path);
}

bool isHostCharacter(char c) {
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // can hold for bytes above 127. Brackets and colons admit IPv6 hosts and ports. A slash, "@",
    // "?", "#" or space is refused, which keeps paths, user names and queries out of an origin.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '[' ||
           c == ']' || c == ':';
}

} // namespace

std::string toString(llmGoal goal) {
    // at() throws std::out_of_range for a number cast to llmGoal that lies outside the table.
    return std::string(goalNames.at(static_cast<std::size_t>(goal)));
}

std::optional<llmGoal> llmGoalFromString(std::string_view text) {
    // The position of the match is the enum value: "testing" is found at index 14 and becomes
    // llmGoal::testing. The comparison is exact, including case.
    for (std::size_t i = 0; i < goalNames.size(); ++i)
        if (goalNames[i] == text)
            return static_cast<llmGoal>(i);
    return std::nullopt;
}

std::string caseName(TestEnvironment environment) {
    switch (environment) {
    case TestEnvironment::local:
        return "local";
    case TestEnvironment::staging:
        return "staging";
    case TestEnvironment::production:
        return "production";
    case TestEnvironment::cloudrun:
        return "cloudrun";
    }
    // Reached only by a number that is no case of the enum. Leaving out a default label lets
    // compilers warn when a new case is not handled above.
    return {};
}

std::string caseName(CloudFunctionsEnvironment environment) {
    switch (environment) {
    case CloudFunctionsEnvironment::local:
        return "local";
    case CloudFunctionsEnvironment::staging:
        return "staging";
    case CloudFunctionsEnvironment::production:
        return "production";
    case CloudFunctionsEnvironment::languageService:
        return "languageService";
    case CloudFunctionsEnvironment::chatCompletionStaging:
        return "chatCompletionStaging";
    case CloudFunctionsEnvironment::languageServiceStaging:
        return "languageServiceStaging";
    case CloudFunctionsEnvironment::annotationService:
        return "annotationService";
    }
    return {};
}

std::optional<std::string> normalizedOrigin(std::string_view text) {
    std::string_view rest;
    // The numbers 8 and 7 are the lengths of the two prefixes. The scheme must be in lower case.
    if (text.starts_with("https://"))
        rest = text.substr(8);
    else if (text.starts_with("http://"))
        rest = text.substr(7);
    else
        return std::nullopt;
    // One slash is dropped, no more: with two at the end the second stays in rest and fails the
    // character check.
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    // Refuses a scheme with nothing after it, and a port without a host.
    if (rest.empty() || rest.front() == ':')
        return std::nullopt;
    for (char c : rest)
        if (!isHostCharacter(c))
            return std::nullopt;
    std::string out(text.substr(0, text.size() - (text.ends_with('/') ? 1 : 0)));
    return out;
}

// The local environment works without any configuration, while the others fail until their origin
// is set. Staging and production share one origin setting and differ only in the path added to it.
std::expected<std::string, ServerSettingError> baseAddress(TestEnvironment environment,
                                                           const llm::Configuration& configuration) {
    switch (environment) {
    case TestEnvironment::local:
        return origin(configuration, "agent.server.localOrigin", defaultLocalOrigin);
    case TestEnvironment::staging:
        return withPath(origin(configuration, "agent.server.hipaaOrigin"), "/hipaa-staging");
    case TestEnvironment::production:
        return withPath(origin(configuration, "agent.server.hipaaOrigin"), "/hipaa-production");
    case TestEnvironment::cloudrun:
        return origin(configuration, "agent.server.cloudrunOrigin");
    }
    return std::unexpected(ServerSettingError{"unknown environment"});
}

std::expected<std::string, ServerSettingError> baseAddress(CloudFunctionsEnvironment environment,
                                                           const llm::Configuration& configuration) {
    // Five of the environments share this origin and are told apart by path; local and
    // annotationService read settings of their own.
    const std::string functions = "agent.cloudFunctions.origin";
    switch (environment) {
    case CloudFunctionsEnvironment::local:
        return origin(configuration, "agent.server.localOrigin", defaultLocalOrigin);
    case CloudFunctionsEnvironment::staging:
        return withPath(origin(configuration, functions), "/staging");
    case CloudFunctionsEnvironment::production:
        return withPath(origin(configuration, functions), "/production");
    case CloudFunctionsEnvironment::languageService:
        return withPath(origin(configuration, functions), "/Language-service-with-streaming");
    case CloudFunctionsEnvironment::chatCompletionStaging:
        return withPath(origin(configuration, functions), "/chatCompletion-staging");
    case CloudFunctionsEnvironment::languageServiceStaging:
        return withPath(origin(configuration, functions), "/language-service-with-streaming-staging");
    case CloudFunctionsEnvironment::annotationService:
        return withPath(origin(configuration, "agent.cloudFunctions.annotationOrigin"), "/default");
    }
    return std::unexpected(ServerSettingError{"unknown environment"});
}

// Picks the name of the secret first and looks it up once at the end, so one message serves each
// environment. Local shares the staging token and, unlike its address, has no built-in default.
std::expected<std::string, ServerSettingError> bearerToken(TestEnvironment environment,
                                                           const llm::Configuration& configuration) {
    std::string account;
    switch (environment) {
    case TestEnvironment::local:
    case TestEnvironment::staging:
        account = "agent.server.stagingToken";
        break;
    case TestEnvironment::production:
        account = "agent.server.productionToken";
        break;
    case TestEnvironment::cloudrun:
        account = "agent.server.cloudrunToken";
        break;
    }
    if (auto token = configuration.secret(account))
        return *token;
    return std::unexpected(ServerSettingError{"no token configured: store the secret \"" + account +
                                              "\" or set " + llm::environmentName(account)});
}

std::optional<std::string> serverCaFile(const llm::Configuration& configuration) {
    // An absent value means that no extra trust anchor is configured, which is not an error. The
    // setting is passed on as it stands, without opening the file.
    return configuration.setting("agent.server.caFile");
}

} // namespace kv::agent
