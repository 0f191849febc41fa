#pragma once
// The values the agent's page programs give back, read from the JSON text the web engine makes of
// them. Every value goes through the bounded reader: a value nested without end is an error, never
// a walk down the stack. No web engine here: the application hands the text over.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace kv::agent {

// A failed evaluation (the engine's message), or a value too deeply nested to read.
struct PageScriptError {
    std::string message;
};

// The value of the program; none for undefined and null (and for a value JSON cannot hold).
using PageScriptReply = std::expected<std::optional<nlohmann::json>, PageScriptError>;

// The reply for the JSON text the engine made of a program's value (null: it could make none).
PageScriptReply pageScriptReplyFromJson(const char* text);

// Whether the value is a list whose entries are all lists.
bool isListOfLists(const nlohmann::json& value);

// The element-description program's rows: a list of lists, handed over unchanged; none for any
// other shape.
std::optional<nlohmann::json> elementDescriptionRows(const nlohmann::json& value);

} // namespace kv::agent
