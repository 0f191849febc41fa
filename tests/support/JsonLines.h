#pragma once
// JSON-lines logs, as the fixture applications write them: one JSON object per line.

#include <nlohmann/json_fwd.hpp>

#include <string_view>
#include <vector>

namespace kv::test {

// Parses every complete line (one that ends with a line break); blank lines are skipped and a last
// line without its line break is left out, since its writer may still be writing it. A complete line
// that is not JSON throws std::runtime_error naming the line.
std::vector<nlohmann::json> parseJsonLines(std::string_view text);

// True when every key of `pattern` is in `value` with an equal value (nested objects match the same
// way); `value` may have more keys. A pattern that is not an object must equal the value.
bool jsonMatches(const nlohmann::json& value, const nlohmann::json& pattern);

} // namespace kv::test
