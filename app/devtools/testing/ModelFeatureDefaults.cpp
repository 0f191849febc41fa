/*
 * Goes through the features in allLLMFeatures order, reports the model's support for each, and
 * moves just the flags that this support fixes.
 */
#include "app/devtools/testing/ModelFeatureDefaults.h"

#include <ostream>

namespace kv::app {

void applyModelFeatureDefaults(FeatureSupportState& flags, chatCompletionModel model, std::ostream& out) {
    for (LLMFeatureSupport feature : allLLMFeatures) {
        const supportType s = support(model, feature);
        out << caseName(s) << std::endl;
        if (s == supportType::no)
            flags.flag(feature).set(false);
        else if (s == supportType::required)
            flags.flag(feature).set(true);
    }
}

} // namespace kv::app
