/*
 * Supplies defaults for the environment that primitives run in. Fields already set are kept, so a
 * caller can replace just some of them.
 */
#include "agent/ActionSpace/Primitives/PrimitiveEnvironment.h"

#include "agent/ActionSpace/Primitives/ElementValues.h"
#include "agent/Core/AgentEnvironment.h"

#include <glib.h>

namespace kv::agent {

std::optional<std::filesystem::path> defaultResultFolder() {
    const char* caches = g_get_user_cache_dir();
    // Without a cache folder there is no default, and resultFolder stays absent even after
    // completion.
    if (!caches || !*caches)
        return std::nullopt;
    return std::filesystem::path(caches) / "com.kevolta.KevoltaNote" / "KevoltaActionResult";
}

const AgentEnvironment& PrimitiveEnvironment::actingEnvironment() const {
    return acting ? *acting : *emptyAgentEnvironment();
}

PrimitiveEnvironment completeEnvironment(PrimitiveEnvironment environment) {
    if (!environment.acting)
        environment.acting = emptyAgentEnvironment();
    if (!environment.clock)
        environment.clock = &platform::systemClock();
    if (!environment.resultFolder)
        environment.resultFolder = defaultResultFolder();
    // This must follow the acting default above, as the resolver captures that pointer and
    // dereferences it when called.
    if (!environment.resolveElement)
        environment.resolveElement = elementResolver(environment.acting);
    return environment;
}

} // namespace kv::agent
