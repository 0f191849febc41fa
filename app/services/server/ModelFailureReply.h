#pragma once
// Reads the error reply of the built-in back end's model routes: a reply that names a model failure
// (the model's server could not be reached, refused the request, or answered with something that
// could not be used) becomes LLMError::modelFailure with the reply's text, saying whether the model had
// answered; any other reply is none.

#include "app/services/server/LLMError.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace kv::app {

std::optional<LLMError> modelFailureOf(const nlohmann::json& reply);

} // namespace kv::app
