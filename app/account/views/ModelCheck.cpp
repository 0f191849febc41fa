/*
 * Tries a model with settings that are typed but not stored. withTypedModel wraps a configuration
 * in another one that answers the endpoint, name, file and key from the typed values and passes
 * every other lookup through. checkModel builds a client from such a configuration, sends one
 * question with a picture, and repeats it in words alone when the request is refused as bad.
 * Nothing is written to the stores here, and errors come back as text ready to show.
 */
#include "app/account/views/ModelCheck.h"

#include "backend/model/ModelSettings.h"
#include "backend/model/ModelSource.h"
#include "backend/routes/ModelAsk.h"

#include <cstdlib>
#include <map>
#include <memory>

namespace kv::app {

namespace {

// A 32 by 32 red square, as a PNG file.
constexpr const char* probePicture =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAIAAAD8GO2jAAAAKklEQVR42mM4oaFBU8QwasGoBa"
    "MWjFowasGoBaMWjFowasGoBaMWDBULABo2YD0ttAhSAAAAAElFTkSuQmCC";
constexpr const char* checkQuestion = "Reply with one short sentence saying that you are ready.";

std::string errorText(const backend::ModelError& error) {
    return backend::toString(error.kind) + ": " + error.message;
}

// Reads the environment directly, since asking the wrapped configuration would bring back the
// stored value of a field the user has just emptied. A variable that is set but empty gives an
// empty string, not nullopt.
std::optional<std::string> typedFallback(std::string_view key) {
    const char* value = std::getenv(llm::environmentName(key).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

llm::Configuration withTypedModel(llm::Configuration configuration, ModelSettingsEntries typed,
                                  std::optional<std::string> typedKey) {
    // The lookup below is a copyable function, so its copies share this one constant map. The
    // std::less<> comparison lets it be searched by string_view without building a string.
    auto fields = std::make_shared<const std::map<std::string, std::string, std::less<>>>(
        std::map<std::string, std::string, std::less<>>{{backend::modelEndpointKey, typed.endpoint},
                                                        {backend::modelNameKey, typed.name},
                                                        {backend::modelFileKey, typed.file}});
    llm::ConfigurationSources sources;
    // Three cases: a key that is no field of the section goes to the wrapped configuration, a
    // filled field answers itself, and an emptied one falls back to the environment.
    sources.setting = [fields, configuration](std::string_view key) -> std::optional<std::string> {
        const auto field = fields->find(key);
        if (field == fields->end())
            return configuration.setting(key);
        if (!field->second.empty())
            return field->second;
        return typedFallback(key);
    };
    // Blanks around a pasted key are dropped, as a save drops them.
    if (typedKey) {
        // For " sk-typed\n" the first kept character is at 1 and the last at 8, so 8 - 1 + 1 = 8
        // characters stay. A key of blanks only becomes empty.
        const auto first = typedKey->find_first_not_of(" \t\r\n");
        typedKey = first == std::string::npos
                       ? std::string()
                       : typedKey->substr(first, typedKey->find_last_not_of(" \t\r\n") - first + 1);
    }
    // An empty typed key counts as none, so the stored key answers, as it does for any other
    // account.
    sources.secret = [key = std::move(typedKey), configuration](std::string_view account) {
        if (account == backend::modelApiKeyAccount && key && !key->empty())
            return key;
        return configuration.secret(account);
    };
    return llm::Configuration(std::move(sources));
}

std::expected<ModelCheckAnswer, std::string> checkModel(const llm::Configuration& configuration,
                                                        const platform::CancellationToken& cancellation) {
    backend::ModelSource source(configuration);
    auto client = source.current();
    if (!client)
        return std::unexpected(errorText(client.error()));
    backend::ModelRequest request;
    request.messages =
        backend::questionMessages({.prompt = {.user = checkQuestion}, .images = {probePicture}});
    request.maxAnswerBytes = 4 * 1024;
    auto answer = (*client)->complete(request, cancellation);
    // A GGUF file run here is given the words only.
    bool tookImage = backend::ModelSettings::read(configuration).endpoint.has_value();
    // Only a refusal as a bad request leads to a second try; any other error is reported as it is.
    // If the second try fails too, its error replaces the first.
    if (!answer && backend::refusedAsBadRequest(answer.error())) {
        // Asked again with the words alone: a model that answers them works, but sees no screenshot.
        tookImage = false;
        request.messages = backend::questionMessages({.prompt = {.user = checkQuestion}});
        answer = (*client)->complete(request, cancellation);
    }
    if (!answer)
        return std::unexpected(errorText(answer.error()));
    return ModelCheckAnswer{
        .model = (*client)->describe(), .answer = std::move(*answer), .tookImage = tookImage};
}

} // namespace kv::app
