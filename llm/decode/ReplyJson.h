#pragma once
// The one way a reply from outside becomes JSON: invalid UTF-8 is repaired to U+FFFD first (one bad
// byte must not lose the whole value), and nesting deeper than the bound stops the parse before the
// deep part is built, so no later walk, copy or destruction of the value can recurse without end.
// Fields are then read through StrictReader, never by exception-throwing accessors.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kv::llm::decode {

inline constexpr std::size_t defaultMaxDepth = 512;

// The error names what is wrong: "the reply is not JSON (...)" or "the reply is nested deeper than N
// levels".
std::expected<nlohmann::json, std::string> parseReply(std::string_view bytes,
                                                      std::size_t maxDepth = defaultMaxDepth);

// The memory a value takes grows with what it holds, not with its text ("[0,0,...]" takes eight times
// its size): a reader that shares memory with others is asked for it as the value is built, in steps
// of at least spendStep bytes (an estimate: the values, their strings and their objects' members).
// When spend says no, the parse stops and the error says so ("the reply needs more memory than ...").
inline constexpr std::size_t spendStep = 64 * 1024;
struct ParseLimits {
    std::size_t maxDepth = defaultMaxDepth;
    std::function<bool(std::size_t bytes)> spend;
};
std::expected<nlohmann::json, std::string> parseReply(std::string_view bytes, const ParseLimits& limits);

} // namespace kv::llm::decode
