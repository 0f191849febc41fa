/*
 * Sets up a language-service client whose requests go to a stub server, and builds the
 * chat-completion replies that stub returns. The constructor joins settings, secrets, back end and
 * client; a test then sets its answers with reply().
 */
#include "app/services/testing/LanguageServiceFixture.h"

namespace kv::app::testing {

LanguageServiceFixture::LanguageServiceFixture(Options options) {
    std::map<std::string, std::string> settings = {{"app.cloudFunctions.origin", stub.baseUrl()}};
    // Applied last, so an extra setting can replace the origin above.
    for (auto& [key, value] : options.extraSettings)
        settings[key] = value;
    std::map<std::string, std::string> secrets;
    if (options.withSecrets)
        secrets = {{"app.cloudFunctions.token", serviceToken},
                   {"app.languageService.anthropicKey", anthropicTestKey},
                   {"app.languageService.googleKey", googleTestKey},
                   {"app.languageService.openaiKey", openaiTestKey},
                   {"app.languageService.groqKey", groqTestKey}};
    BackendContext context;
    context.configuration = llm::Configuration(llm::fixedConfigurationSources(settings, secrets));
    context.appVersion = "1.4.0";
    // The client takes a reference to the back end, so the back end has to be made first.
    backend = std::make_unique<KevoltaServer>(std::move(context));
    // The user is read from the fixture whenever the client asks, so a test can change
    // signedInUser after construction.
    client = std::make_unique<LanguageServer>(*backend, [this] { return signedInUser; });
}

LanguageServiceFixture::~LanguageServiceFixture() = default;

// Sets a scenario with a single route, so only POST requests to languageServicePath have an answer
// described here.
void LanguageServiceFixture::reply(nlohmann::json replies) {
    stub.setScenario(
        {{"routes", {{{"method", "POST"}, {"path", languageServicePath}, {"replies", std::move(replies)}}}}});
}

// Takes the choices as given, so a test can also pass an empty or malformed list inside an
// otherwise complete 200 reply.
nlohmann::json completionReplyWithChoices(nlohmann::json choices) {
    return {{"status", 200},
            {"json",
             {{"id", "chatcmpl-1"},
              {"object", "chat.completion"},
              {"created", 1700000000},
              {"model", "m"},
              {"choices", std::move(choices)}}}};
}

// The usual case: one choice at index 0 that ended with "stop".
nlohmann::json completionReply(nlohmann::json message) {
    return completionReplyWithChoices(
        nlohmann::json::array({{{"index", 0}, {"message", std::move(message)}, {"finish_reason", "stop"}}}));
}

} // namespace kv::app::testing
