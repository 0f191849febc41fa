#pragma once
// What the model reads back about a step whose program stopped with an error: the word "failed" and
// the error on one line ("failed: click: failure. Failed to find element with id 12"), so that the
// next plan knows what went wrong instead of repeating the step.

#include <string>
#include <string_view>

namespace kv::app {

// Runs of blanks and line breaks in the error become one space; an empty error still says the step
// failed.
std::string failedStepOutcome(std::string_view error);

} // namespace kv::app
