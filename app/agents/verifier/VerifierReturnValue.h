#pragma once
// What an agent's program returned, as the verifier sends it: a script value goes as the JSON value
// it converts to (objects stay objects, integral numbers go without a fraction, as JSON.stringify
// writes them); anything else as its text; nothing as empty text.

#include "platform/script/ScriptValue.h"

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace kv::app {

// No value, a text description, or a script value.
using VerifierReturnValue = std::variant<std::monostate, std::string, platform::ScriptValue>;

// The JSON value of a script value: undefined and non-finite numbers become null (as inside
// JSON.stringify), the rest map one to one.
nlohmann::ordered_json scriptValueToJson(const platform::ScriptValue& value);

// The value sent as "return_value".
nlohmann::ordered_json returnValueForVerifier(const VerifierReturnValue& value);

} // namespace kv::app
