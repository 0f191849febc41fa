#pragma once
// The one redacting step for text that can hold outside words: log lines, error texts and outcome
// messages. It knows every registered secret (Configuration registers each key and token it hands out,
// from settings, the environment or the secret store) and masks, with "<redacted>":
//   - the secret itself, and any run of its first 8 or more characters (a provider that echoes a
//     shortened key, "Incorrect API key provided: sk-test-0123****"),
//   - the same in its URL-encoded and JSON-escaped forms.
// Secrets shorter than four characters are not registered.

#include <string>
#include <string_view>

namespace kv::llm {

void registerSecretForRedaction(const std::string& secret);
std::string redacted(std::string_view text);

} // namespace kv::llm
