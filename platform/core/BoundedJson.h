#pragma once
// The one way bytes from outside the program (a reply, a request, a file) become JSON: invalid UTF-8
// is repaired to U+FFFD first (one bad byte must not lose the whole value), and nesting deeper than
// the bound stops the parse before the deep part is built, so no later walk, copy, dump or destruction
// of the value can recurse without end. Fields are then read through checked accessors, never by
// exception-throwing ones.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kv::platform {

inline constexpr std::size_t defaultMaxJsonDepth = 512;

// The memory a value takes grows with what it holds, not with its text ("[0,0,...]" takes eight times
// its size): a reader that shares memory with others is asked for it as the value is built, in steps
// of at least jsonSpendStep bytes (an estimate: the values, their strings and their objects' members).
// When spend says no, the parse stops and the error says so ("the reply needs more memory than ...").
inline constexpr std::size_t jsonSpendStep = 64 * 1024;
struct JsonLimits {
    std::size_t maxDepth = defaultMaxJsonDepth;
    std::function<bool(std::size_t bytes)> spend;
};

// The error names what is wrong: "the reply is not JSON (...)" or "the reply is nested deeper than N
// levels".
std::expected<nlohmann::json, std::string> parseBoundedJson(std::string_view bytes,
                                                            std::size_t maxDepth = defaultMaxJsonDepth);
std::expected<nlohmann::json, std::string> parseBoundedJson(std::string_view bytes, const JsonLimits& limits);

} // namespace kv::platform
