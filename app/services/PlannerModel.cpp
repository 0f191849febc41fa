/*
 * Maps a model to its language-service id by a switch over the cases, some of which put a prefix
 * before the raw value.
 */
#include "app/services/PlannerModel.h"

#include <string>

namespace kv::app {

std::string languageServiceModelId(PlannerModel model) {
    const std::string raw(rawValue(model));
    switch (model) {
    case PlannerModel::claude35Sonnet:
    case PlannerModel::claude35Sonnet1022:
        return "anthropic/claude-3-5-sonnet-20241022";
    case PlannerModel::gemini25pro:
    case PlannerModel::gemini2flash:
    case PlannerModel::gemini15flash:
    case PlannerModel::gemini15pro:
        return "gemini/" + raw;
    case PlannerModel::groqDeepseek:
        return "groq/deepseek-r1-distill-llama-70b";
    case PlannerModel::jsplan:
        return "claude-3-5-sonnet";
    // A newly added enumerator lands here and gets its raw value unless it is given a case above.
    default:
        return raw;
    }
}

} // namespace kv::app
