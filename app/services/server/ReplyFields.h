#pragma once
// Reading fields of a decoded reply (llm/decode/ReplyJson.h) without exceptions: a missing member or
// one of another type reads as absent.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
std::optional<std::string> stringMember(const nlohmann::json& object, std::string_view key);
std::optional<long long> integerMember(const nlohmann::json& object, std::string_view key);
// The member when it is an array whose every element is a string.
std::optional<std::vector<std::string>> stringArrayMember(const nlohmann::json& object, std::string_view key);
// The member when it is an array whose every element is an object.
const nlohmann::json* objectArrayMember(const nlohmann::json& object, std::string_view key);
// "choices" → first element → "message" → "content" as a string.
std::optional<std::string> firstChoiceContent(const nlohmann::json& reply);

} // namespace kv::app
