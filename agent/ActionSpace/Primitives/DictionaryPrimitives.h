#pragma once
// Structured data for scripts: the JSON object cut out of free text (a model's answer with prose
// or code fences around it), a dictionary written as JSON, and the entry whose key contains a
// query.

#include "agent/ActionSpace/Primitives/PrimitiveEnvironment.h"

#include <optional>
#include <string>
#include <string_view>

namespace kv::agent {

// The span from the first "{" to the last "}" parsed as a JSON object: an empty dictionary when
// the text has no such span, none when the span is no JSON object.
std::optional<Dictionary> GetDictFromJson(std::string_view text);
// Pretty-printed JSON; throws OutcomeError (failure outcome) when the dictionary has no JSON form.
std::string GetJSONFromDict(const Dictionary& dictionary);
// The value of the first key (in the dictionary's order) that contains the query, ignoring case;
// an empty query matches nothing.
std::optional<Value> SoftDictLookup(const Dictionary& dict, std::string_view query);

// "GetDictFromJson": "jsonStr" else "" -> the dictionary, an empty one, or nothing.
std::optional<Value> getDictFromJsonPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);
// "GetJSONFromDict": "" else "dict" -> OutcomeV2 holding the JSON text ("String").
std::optional<Value> getJSONFromDictPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);
// "SoftDictLookup": "dict", "query" -> OutcomeV2 holding the matched value.
std::optional<Value> softDictLookupPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);

} // namespace kv::agent
