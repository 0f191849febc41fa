#pragma once
// UTF-8 checks: whole texts, and texts that arrive in byte pieces (local tokens, network chunks).

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::platform::utf8 {

// True when bytes is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValid(std::string_view bytes);

// bytes with every ill-formed sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string repaired(std::string_view bytes);

// Length of a trailing sequence that is a valid start of a character but not yet complete (0..3).
std::size_t incompleteTail(std::string_view bytes);

} // namespace kv::platform::utf8
