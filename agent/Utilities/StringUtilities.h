#pragma once
// Small text helpers of the agent library: escape removal, camel-case names, alphabet letters,
// JSON text to and from dictionaries, value rendering, and the containment and comparison rules
// that element matching relies on.

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

namespace StringUtilities {

// Replaces the seven escape sequences \\ \t \n \r \" \' \/ by their characters, one pair after
// the other in that fixed order.
std::string removeExtraBackslash(std::string_view text);
// Words split at blanks (U+0020), first word lower-cased, others capitalised, joined.
std::string convertToCamelCase(std::string_view text);
// 1 -> "A" ... 26 -> "Z"; absent outside 1...26.
std::optional<std::string> numberToAlphabet(long long number);
// Pretty-printed JSON of a dictionary; absent when it cannot be written.
std::optional<std::string> dictToJSON(const nlohmann::ordered_json& dictionary);
// A JSON object whose every value is text, as a map; absent for anything else.
std::optional<std::map<std::string, std::string>> getStringDict(std::string_view text);

} // namespace StringUtilities

std::vector<std::string> camelCaseWords(const std::vector<std::string_view>& words);

// True only for text values (not numbers, not Booleans).
bool isStringValue(const nlohmann::json& value);
// Floating-point numbers in shortest round-trip form ("1.0"), integers in decimal, Booleans as
// "true"/"false", text unchanged, anything else as its JSON text.
std::string valueText(const nlohmann::json& value);

// Substring containment where the empty text is contained in nothing (so "" never matches).
bool nsContains(std::string_view haystack, std::string_view needle);

// Full Unicode lower-case mapping, locale-independent (root locale). Invalid UTF-8 is returned as is.
std::string unicodeLowercased(std::string_view text);
// Equality under Unicode canonical equivalence (both sides NFC-normalised first).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Trims blanks, tabs and other horizontal space at both ends (line breaks stay).
std::string trimBlanks(std::string_view text);
// Trims all white space including line breaks at both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);

// Joins texts with a separator.
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// Replaces every occurrence of `from` (non-empty) with `to`.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

} // namespace kv::agent
