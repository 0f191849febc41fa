#pragma once
// The model section's "Test": one short request to the model as the settings name it now, through
// the same model source the local back end plans with. Blocks until the model answers, fails or the
// token is cancelled: never on the main thread.

#include "llm/Configuration.h"
#include "platform/core/Cancellation.h"

#include <expected>
#include <string>

namespace kv::app {

struct ModelCheckAnswer {
    std::string model;  // which model answered, e.g. "gpt-4o-mini at https://host/v1"
    std::string answer; // its text as it came
};

// The answer, or the error as the model client tells it (never holding the key).
std::expected<ModelCheckAnswer, std::string> checkModel(const llm::Configuration& configuration,
                                                        const platform::CancellationToken& cancellation);

} // namespace kv::app
