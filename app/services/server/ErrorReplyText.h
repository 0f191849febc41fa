#pragma once
// What a server said in a reply whose status is not a success. A JSON body says it in its "error"
// text, in the "message" of its "error" object (as OpenAI-compatible servers write it) or in its own
// "message"; a body that is not JSON is itself the words. The words come redacted (no registered key or
// token) and cut to maxBytes; a JSON body without such a text, a blank body and one that is not UTF-8
// say nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

std::optional<std::string> errorReplyText(std::string_view body, std::size_t maxBytes, std::size_t maxDepth);

} // namespace kv::app
