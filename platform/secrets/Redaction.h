#pragma once
// The one redacting step for text that can hold outside words: log lines, error texts and outcome
// messages. It knows every registered secret and masks, with "<redacted>":
//   - the secret itself, and any run of its first 8 or more characters (a provider that echoes a
//     shortened key, "Incorrect API key provided: sk-test-0123****"),
//   - the same in its URL-encoded and JSON-escaped forms.
// Secrets shorter than four characters are not registered. Whatever reads a secret registers it as it
// reads it: every secret store registers each secret it hands out or is given (SecretStore.h), so a
// key is masked whichever path brings it to a client; configuration, the environment and settings
// files register what they read themselves.

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::platform {

void registerSecretForRedaction(const std::string& secret);
std::string redacted(std::string_view text);
// The redacted text cut to at most maxBytes on a character boundary, "…" marking a cut: the part of
// an outside reply (an error body) that an error value or a log line may carry.
std::string redactedExcerpt(std::string_view text, std::size_t maxBytes);

} // namespace kv::platform
