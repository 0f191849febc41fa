#pragma once
// Which model the user gave the back end. Read from the configuration at every request, so that a
// change in the settings sheet takes effect at the next task without a restart:
//   setting "backend.model.endpoint"  base URL of an OpenAI-compatible server, with its path prefix
//                                     (e.g. "https://api.example.com/v1", "http://127.0.0.1:8080/v1")
//   setting "backend.model.name"      the model name the server is asked for
//   setting "backend.model.embeddingName"
//                                     the embedding model the server is asked for (the desktop
//                                     agents' lookups); unset: the chat model's name, which servers
//                                     that embed with their loaded model accept
//   secret  "backend.model.apiKey"    sent as the bearer token; optional (local servers need none)
//   setting "backend.model.file"      a GGUF file run in-process, used when no endpoint is set
//   setting "backend.model.contextTokens"
//                                     the GGUF model's context in tokens (prompt and answer together)
// Environment variables follow the configuration's rule (KV_BACKEND_MODEL_ENDPOINT, ...).

#include "llm/Configuration.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kv::backend {

inline constexpr const char* modelEndpointKey = "backend.model.endpoint";
inline constexpr const char* modelNameKey = "backend.model.name";
inline constexpr const char* modelEmbeddingNameKey = "backend.model.embeddingName";
inline constexpr const char* modelApiKeyAccount = "backend.model.apiKey";
inline constexpr const char* modelFileKey = "backend.model.file";
inline constexpr const char* modelContextTokensKey = "backend.model.contextTokens";

inline constexpr int32_t defaultContextTokens = 8192;

struct ModelSettings {
    std::optional<std::string> endpoint;
    std::optional<std::string> name;
    std::optional<std::string> embeddingName;
    std::optional<std::string> file;
    // The key itself (registered for redaction when read): compared to notice a change, never shown.
    std::optional<std::string> apiKey;
    int32_t contextTokens = defaultContextTokens;

    // Values are trimmed; an unreadable or out-of-range context size keeps the default.
    static ModelSettings read(const llm::Configuration& configuration);
    bool configured() const { return endpoint.has_value() || file.has_value(); }
    bool hasApiKey() const { return apiKey.has_value(); }
    friend bool operator==(const ModelSettings&, const ModelSettings&) = default;
};

// The text shown when no model is set up (the chat shows it with a button to the settings).
inline constexpr const char* noModelMessage =
    "No language model is set up. Open Settings \u2192 Model and enter an OpenAI-compatible endpoint "
    "with its model name and key, or choose a GGUF model file.";

} // namespace kv::backend
