#pragma once
// What the model routes answer besides their own shapes: the error reply of a failed model call (the
// status says what kind of failure; the body is {"error": text}, the text every client shows or logs),
// and the reply formats of the hosted model providers that the clients read a model's text from.

#include "backend/core/Reply.h"
#include "backend/model/ModelClient.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kv::backend {

// The error reply names what failed beside the text: "model_failure" holds the kind of failure
// (toString(ModelError::Kind), or "unusable" for an answer the route could not use), and
// "model_status" the HTTP status the model's server refused with. Clients end a task on these
// instead of asking again, and point the user at the model's settings.
inline constexpr const char* modelFailureField = "model_failure";
inline constexpr const char* modelStatusField = "model_status";
inline constexpr const char* unusableAnswerFailure = "unusable";

// 503 when no usable model is set up, 429 when the model's server said so, 504 when it could not be
// reached in time, 502 for every other failure of the model or of its answer.
int statusFor(const ModelError& error);
Reply modelErrorReply(const ModelError& error);
// An answer the route could not use (no program, no verdict): 502 with the reason.
Reply unusableAnswerReply(const std::string& reason);

// A reply that carries text at the place every provider format keeps it: the OpenAI chat completion's
// first choice, the Anthropic message's first content block, and the Gemini response's first
// candidate. The clients pick the format by the model name they asked for (and some by nothing at
// all), so one reply serves each of them.
nlohmann::ordered_json providerReply(const std::string& text, const std::string& model);
// An OpenAI chat completion with one choice holding text.
nlohmann::ordered_json chatCompletionReply(const std::string& text, const std::string& model);

// A new random session id (32 hexadecimal digits).
std::string newSessionId();

} // namespace kv::backend
