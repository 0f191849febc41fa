#pragma once
// The error a failed transfer of a cloud-function call gives, with its log lines: no connection is a
// network error, anything else (time-outs included) the error the caller names.

#include "app/services/server/LLMError.h"
#include "llm/net/HttpClient.h"

namespace kv::app {

LLMError transferFailure(const llm::net::TransportError& error, LLMError otherwise);

} // namespace kv::app
