/*
 * Builds the application's error values and turns them into text in two ways: message() for the
 * user and description() for logs and test output. The constructor redacts the text once, so both
 * forms can use it without redacting again. The switches over the cases have to be kept in step
 * when a case is added.
 */
#include "app/services/server/LLMError.h"

#include "llm/Configuration.h"
#include "llm/Redaction.h"

namespace kv::app {

// Empty text skips the redaction, since there is nothing to hide in it.
LLMError::LLMError(Case kind, std::string text)
    : case_(kind), text_(text.empty() ? std::move(text) : llm::redacted(text)) {}

// Decides whether description() prints the text in parentheses. A new case that carries text must
// be listed here, or its text stays out of the logs.
bool LLMError::carriesText() const {
    switch (case_) {
    case Case::tokenLimit:
    case Case::userNotFoundError:
    case Case::unknownError:
    case Case::badRequestError:
    case Case::modelFailure:
        return true;
    default:
        return false;
    }
}

std::string LLMError::message(const llm::Configuration& configuration) const {
    switch (case_) {
    case Case::tokenLimit:
        // The server's own words win; the standard sentence is used only for a token limit without
        // text, the one place that reads the configuration.
        if (!text_.empty())
            return text_;
        return "You have exceeded the token limit. Reach out to us at " +
               configuration.setting("llm.supportEmail").value_or("support") +
               " if you would like an increase.";
    case Case::userNotFoundError:
    case Case::unknownError:
    case Case::badRequestError:
    case Case::modelFailure:
        return text_;
    case Case::failure:
        return "Unexpected error occurs in language model.";
    case Case::apiKeyError:
        return "API key issue.";
    case Case::networkError:
        return "Oops, there was a network error";
    case Case::noResponse:
        return "Sorry, I could not respond to that.";
    case Case::functionNotDefined:
        return "Sorry, I could not run that function";
    case Case::modelNotReady:
        return "Model not ready.";
    case Case::invalidModelType:
        return "Invalid Model Type, try other models or change llm type";
    case Case::embeddingGenerationFailed:
        return "failed to generate embedding";
    case Case::injectionTest:
        return "performing injection test";
    }
    // Reached only by a value outside the enumeration, since the switch returns for each named
    // case.
    return {};
}

std::string LLMError::description() const {
    std::string out(caseName(case_));
    // The case decides, not the text, so tokenLimit() without text prints as tokenLimit("").
    if (carriesText())
        out += "(\"" + text_ + "\")";
    return out;
}

std::string_view caseName(LLMError::Case kind) {
    using C = LLMError::Case;
    switch (kind) {
    case C::tokenLimit:
        return "tokenLimit";
    case C::userNotFoundError:
        return "userNotFoundError";
    case C::unknownError:
        return "unknownError";
    case C::badRequestError:
        return "badRequestError";
    case C::failure:
        return "failure";
    case C::apiKeyError:
        return "apiKeyError";
    case C::networkError:
        return "networkError";
    case C::noResponse:
        return "noResponse";
    case C::functionNotDefined:
        return "functionNotDefined";
    case C::modelNotReady:
        return "modelNotReady";
    case C::invalidModelType:
        return "invalidModelType";
    case C::embeddingGenerationFailed:
        return "embeddingGenerationFailed";
    case C::injectionTest:
        return "injectionTest";
    case C::modelFailure:
        return "modelFailure";
    }
    return "unknownError";
}

// Lets streams, and with them the failure output of GoogleTest, show an error in readable form.
std::ostream& operator<<(std::ostream& out, const LLMError& error) {
    return out << error.description();
}

} // namespace kv::app
