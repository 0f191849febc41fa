#pragma once
// The error set of the application's back-end and model requests. Five cases carry a text, nine
// carry nothing; two errors are equal when they are the same case with equal text. A carried text
// often quotes an outside reply: it is kept redacted (llm/Redaction.h), so no registered key or token
// travels in an error value.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace kv::llm {
class Configuration;
}

namespace kv::app {

class LLMError {
public:
    enum class Case {
        tokenLimit,
        userNotFoundError,
        unknownError,
        badRequestError,
        failure,
        apiKeyError,
        networkError,
        noResponse,
        functionNotDefined,
        modelNotReady,
        invalidModelType,
        embeddingGenerationFailed,
        injectionTest,
        // The user's model could not be asked or its answer not used (the text says why): asking again
        // does not help, the model's settings do.
        modelFailure
    };

    static LLMError tokenLimit(std::string text = {}) { return {Case::tokenLimit, std::move(text)}; }
    static LLMError userNotFoundError(std::string text) { return {Case::userNotFoundError, std::move(text)}; }
    static LLMError unknownError(std::string text) { return {Case::unknownError, std::move(text)}; }
    static LLMError badRequestError(std::string text) { return {Case::badRequestError, std::move(text)}; }
    static LLMError failure() { return {Case::failure, {}}; }
    static LLMError apiKeyError() { return {Case::apiKeyError, {}}; }
    static LLMError networkError() { return {Case::networkError, {}}; }
    static LLMError noResponse() { return {Case::noResponse, {}}; }
    static LLMError functionNotDefined() { return {Case::functionNotDefined, {}}; }
    static LLMError modelNotReady() { return {Case::modelNotReady, {}}; }
    static LLMError invalidModelType() { return {Case::invalidModelType, {}}; }
    static LLMError embeddingGenerationFailed() { return {Case::embeddingGenerationFailed, {}}; }
    static LLMError injectionTest() { return {Case::injectionTest, {}}; }
    // Whether a model failure came after the model had answered (its answer could not be used) or
    // before (the model could not be asked).
    enum class ModelReached { notAsked, answered };
    static LLMError modelFailure(std::string text, ModelReached reached = ModelReached::notAsked) {
        LLMError error{Case::modelFailure, std::move(text)};
        error.reached_ = reached;
        return error;
    }

    Case kind() const { return case_; }
    bool carriesText() const;
    // The carried text; empty for the cases without one.
    const std::string& text() const { return text_; }
    // A model failure after the model had answered.
    bool modelAnswered() const { return case_ == Case::modelFailure && reached_ == ModelReached::answered; }

    // The text shown to the user. The token-limit text names the support address of the setting
    // "llm.supportEmail" ("support" when unset).
    std::string message(const llm::Configuration& configuration) const;
    // The default textual form for log lines: the case name, and for the cases with text that text in
    // parentheses and quotes, as in unknownError("HTTP Status: 500").
    std::string description() const;

    bool operator==(const LLMError&) const = default;

private:
    LLMError(Case kind, std::string text);

    Case case_;
    std::string text_;
    ModelReached reached_ = ModelReached::notAsked;
};

std::string_view caseName(LLMError::Case kind);
std::ostream& operator<<(std::ostream& out, const LLMError& error);

template <class T> using ServerResult = std::expected<T, LLMError>;

} // namespace kv::app
