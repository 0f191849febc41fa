/*
 * Registers the four route families once per prefix. services lives only for this call, so what a
 * handler keeps of it must be a copy.
 */
#include "backend/routes/ModelRoutes.h"

#include "backend/routes/DataRouteParts.h"

namespace kv::backend {

void addModelRoutes(RouteTable& table, ModelRoutesServices services) {
    for (std::string_view prefix : cloudFunctionPrefixes) {
        addPlannerRoutes(table, services, prefix);
        addSubtaskPlannerRoute(table, services, prefix);
        addChatCompletionsRoute(table, services, prefix);
        addLanguageServiceRoute(table, services, prefix);
    }
}

} // namespace kv::backend
