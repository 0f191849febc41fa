#pragma once
// Compact JSON text of a request body, made for bodies that carry megabytes of screenshot and tree
// text: runs of plain ASCII are copied whole instead of byte by byte, the output is sized once, and
// text that is not UTF-8 is repaired (U+FFFD per ill-formed part) rather than failing, so a body is
// never lost to one bad byte. For valid text the result equals nlohmann's compact dump.

#include <nlohmann/json.hpp>

#include <string>

namespace kv::app {

std::string jsonBodyText(const nlohmann::ordered_json& body);

} // namespace kv::app
