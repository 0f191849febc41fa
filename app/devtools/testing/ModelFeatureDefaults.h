#pragma once
// What choosing a model in the model chat does to the feature flags: for vision, then stream, the
// model's support is printed ("yes", "no" or "required", one line each), "no" turns the flag off,
// "required" turns it on and "yes" leaves it as it was.

#include "app/devtools/testing/TestingViewState.h"

#include <iosfwd>

namespace kv::app {

void applyModelFeatureDefaults(FeatureSupportState& flags, chatCompletionModel model, std::ostream& out);

} // namespace kv::app
