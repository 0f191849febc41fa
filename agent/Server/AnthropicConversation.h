#pragma once
// The conversation of the computer-use agent in the provider's message format, and how it is thinned
// for a request: every tool_result stays, older screenshots give way to a short text block, and an
// assistant tool call that nothing answers loses that call. So each request carries at most one
// screenshot, every tool_use in it is answered, and the roles still alternate, which the provider
// requires. The stored conversation itself is never changed.

#include <nlohmann/json.hpp>

#include <string>

namespace kv::agent {

// The block an older screenshot becomes in a request.
nlohmann::json omittedScreenshotBlock();

// Whether a message answers a screenshot: its "content" holds a block whose own "content" array holds
// an object whose "source" has a "media_type" that contains "image".
bool containsToolResultImage(const nlohmann::json& message);

// Every message kept, in order; in all image messages but the last `count`, each image block inside a
// tool_result is replaced by omittedScreenshotBlock().
nlohmann::json keepLastImageMessages(const nlohmann::json& messages, int count);

// A message other than the last that holds a tool_use block, while the next message answers none
// with a tool_result, is reduced to its first text block; without a text block its tool_use blocks
// are dropped (a lone "[tool call omitted]" text stands in when nothing is left). Others unchanged.
nlohmann::json stripUnansweredToolUse(const nlohmann::json& messages);

// keepLastImageMessages with count 1, then stripUnansweredToolUse.
nlohmann::json thinnedForRequest(const nlohmann::json& messages);

// The JSON text of thinnedForRequest(messages), written straight into `out` without copying a
// screenshot string.
void writeThinnedForRequest(const nlohmann::json& messages, std::string& out);

// Whether some value of the object is a string and empty (a tool call with a missing argument).
bool hasEmptyStringValue(const nlohmann::json& input);

} // namespace kv::agent
