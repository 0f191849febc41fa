#pragma once
// The desktop agents' models from the user's model configuration (Settings → Model: the endpoint,
// model name and key, or a GGUF file; backend/model/ModelSettings.h), asked through the same model
// clients the local back end plans with. The graph-search loop's conversations go to the user's
// model. Its embeddings go to the endpoint's embedding model; where the endpoint has none (or the
// model is a GGUF file) they come from the local sentence embedding instead, which the log says once
// per model. The settings are read at every request, so a change applies at the next one; while
// none is set up, the agent's configured models answer as before.

#include "agent/Experimental/GraphSearchInstall.h"
#include "llm/Configuration.h"
#include "platform/core/Cancellation.h"

#include <functional>

namespace kv::app {

// The running task's cancellation, handed to every model request.
using RunCancellation = std::function<platform::CancellationToken()>;

agent::GraphSearchModelChoice userGraphSearchModels(llm::Configuration configuration,
                                                    RunCancellation cancellation);

} // namespace kv::app
