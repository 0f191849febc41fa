#pragma once
// The model section's "Test": one short request to the model as the section's fields name it now
// (typed, not yet saved), through the same model source the local back end plans with. The question
// carries a small picture as tasks carry their screenshots, so that a model that takes no images is
// found here rather than in the middle of a task. Blocks until the model answers, fails or the token
// is cancelled: never on the main thread.

#include "app/account/views/ModelSettingsStore.h"
#include "llm/Configuration.h"
#include "platform/core/Cancellation.h"

#include <expected>
#include <optional>
#include <string>

namespace kv::app {

struct ModelCheckAnswer {
    std::string model;  // which model answered, e.g. "gpt-4o-mini at https://host/v1"
    std::string answer; // its text as it came
    // Whether the model read the picture; false when it refused it and answered the words alone, or
    // when it cannot be given one (a GGUF file run here reads text only).
    bool tookImage = true;
};

// The configuration with the section's fields answered first: a filled field's value, the
// environment's for an empty one (as after a save, which removes the setting); the typed key, or the
// stored one when none is typed.
llm::Configuration withTypedModel(llm::Configuration configuration, ModelSettingsEntries typed,
                                  std::optional<std::string> typedKey);

// The answer, or the error as the model client tells it (never holding the key).
std::expected<ModelCheckAnswer, std::string> checkModel(const llm::Configuration& configuration,
                                                        const platform::CancellationToken& cancellation);

} // namespace kv::app
