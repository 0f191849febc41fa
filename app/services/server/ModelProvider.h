#pragma once
// Which provider serves a planner model, and so which of the user's own keys goes with a request.

#include <string_view>

namespace kv::app {

// "anthropic", "aws-bedrock", "google", "openai", "groq", "parasail" or "None", by the planner
// model's raw value; a text that is no planner model counts as "claude-3-5-sonnet" ("anthropic").
std::string_view providerForModel(std::string_view modelRawValue);

} // namespace kv::app
