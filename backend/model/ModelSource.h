#pragma once
// Gives the routes the user's model as currently configured (ModelSettings.h), read again at every
// call: a changed setting or key gives a new client at the next request, while a GGUF model stays
// loaded for as long as its file setting (and the file itself) is unchanged. Thread-safe: routes run
// on several threads, and the settings sheet's "Test" button asks the same object.

#include "backend/model/ModelClient.h"
#include "llm/Configuration.h"

#include <expected>
#include <memory>

namespace kv::backend {

class ModelSource {
public:
    explicit ModelSource(llm::Configuration configuration);
    ~ModelSource();
    ModelSource(const ModelSource&) = delete;
    ModelSource& operator=(const ModelSource&) = delete;

    // The configured model; notConfigured (with noModelMessage) when none is set up, notConfigured
    // with the reason for an endpoint that is not an http(s) URL, unavailable for a GGUF file that
    // does not load. Loading a GGUF file happens here, on the calling thread.
    std::expected<std::shared_ptr<ModelClient>, ModelError> current();

    // Always this client (tests put a fake in place of the configured model).
    static std::unique_ptr<ModelSource> fixed(std::shared_ptr<ModelClient> client);

private:
    struct State;
    explicit ModelSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kv::backend
