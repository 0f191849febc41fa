#pragma once
// Keeping a request body within the back end's size limit: the longest prefix of a long text (counted
// in user-perceived characters, platform/core/Graphemes.h) that, stored under a key of the body, keeps
// the serialised body within maxRequestBodyBytes. The limit is inclusive.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr std::size_t maxRequestBodyBytes = 1'048'576;

// The compact JSON text of body (jsonBodyText): text that is not UTF-8 is repaired, so a body is
// never sent empty for one bad byte. Always has a value; the optional stays for the callers' form.
std::optional<std::string> serializedBody(const nlohmann::ordered_json& body);

// The whole text when the body with it fits; the empty text when not even the body with an empty text
// fits. Serialises the body once and measures the text's escaped length arithmetically.
std::string longestPrefixFittingBody(std::string_view text, const nlohmann::ordered_json& body,
                                     std::string_view key);

// The same answer by a binary search over the prefix length that serialises the whole body at every
// step. Kept as the reference the fast form is checked and measured against.
std::string longestPrefixFittingBodyBySerialising(std::string_view text, const nlohmann::ordered_json& body,
                                                  std::string_view key);

// Keeps a test-planner body within the limit: when it is larger, "atree" is shortened to the longest
// prefix that fits; when even an empty "atree" is too large, "image" is emptied first (and "atree" may
// stay empty). A body that fits is left unchanged.
void fitTestPlannerBody(nlohmann::ordered_json& body);

} // namespace kv::app
