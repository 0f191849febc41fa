/*
 * Turns an error code into text in two ways: message() gives the sentence a user sees, and
 * caseName() gives the code's identifier. Both are plain switches without state, and the
 * configuration is read for the token-limit text alone.
 */
#include "llm/LLMError.h"

#include "llm/Configuration.h"

namespace kv::llm {

std::string message(LLMError error, const Configuration& configuration) {
    switch (error) {
    case LLMError::failure:
        return "Unexpected error occurs in language model.";
    case LLMError::apiKeyError:
        return "API key issue.";
    case LLMError::networkError:
        return "Oops, there was a network error";
    // The braces give contact a scope of its own: without them the later case labels would jump
    // past its initialisation, which C++ rejects.
    case LLMError::tokenLimit: {
        const std::string contact = configuration.setting("llm.supportEmail").value_or("support");
        // The figure is fixed text, not read from the configuration or from a model's limit.
        // Wrapping it in std::string makes the + work, since two string literals cannot be added.
        return "You have exceeded the token limit of " + std::string("500000") + ". Reach out to us at " +
               contact + " if you would like an increase.";
    }
    case LLMError::noResponse:
        return "Sorry, I could not respond to that.";
    case LLMError::functionNotDefined:
        return "Sorry, I could not run that function";
    case LLMError::modelNotReady:
        return "Model not ready.";
    case LLMError::invalidModelType:
        return "Invalid Model Type, try other models or change llm type";
    case LLMError::embeddingGenerationFailed:
        return "failed to generate embedding";
    case LLMError::injectionTest:
        return "performing injection test";
    }
    // Reached with a value outside the enum, which gives an empty text.
    return {};
}

std::string caseName(LLMError error) {
    switch (error) {
    case LLMError::failure:
        return "failure";
    case LLMError::apiKeyError:
        return "apiKeyError";
    case LLMError::networkError:
        return "networkError";
    case LLMError::tokenLimit:
        return "tokenLimit";
    case LLMError::noResponse:
        return "noResponse";
    case LLMError::functionNotDefined:
        return "functionNotDefined";
    case LLMError::modelNotReady:
        return "modelNotReady";
    case LLMError::invalidModelType:
        return "invalidModelType";
    case LLMError::embeddingGenerationFailed:
        return "embeddingGenerationFailed";
    case LLMError::injectionTest:
        return "injectionTest";
    }
    return {};
}

} // namespace kv::llm
