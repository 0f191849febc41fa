#pragma once
// The language-model module's error codes, each with one fixed user-facing text.

#include <expected>
#include <string>

namespace kv::llm {

class Configuration;

enum class LLMError {
    failure,
    apiKeyError,
    networkError,
    tokenLimit,
    noResponse,
    functionNotDefined,
    modelNotReady,
    invalidModelType,
    embeddingGenerationFailed,
    injectionTest,
};

// The user-facing text. The support address in the token-limit text is the setting
// "llm.supportEmail" of configuration ("support" when unset).
std::string message(LLMError error, const Configuration& configuration);
std::string caseName(LLMError error);

template <class T> using LLMResult = std::expected<T, LLMError>;

} // namespace kv::llm
