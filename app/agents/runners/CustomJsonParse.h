#pragma once
// The tolerant JSON.parse of the plan runner and the system-2 script runner. Model replies wrap JSON
// in tags, fences or prose; the installed parser first tries the whole text, then cuts the JSON out
// (a "<json>" ... "</json>" block on lines of their own, else the body of the first fenced block,
// else what follows the word json) and parses that with the engine's own parser, called as a
// function with the text as its argument. A text that still does not parse gives null; nothing is
// thrown and the run is not marked failed.

#include "platform/script/ScriptContext.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// The texts the parser tries, in order: the whole text, then the cut of the first extraction rule
// that finds something (none when no rule does).
std::vector<std::string> customJsonParseCandidates(std::string_view text);

// Saves the context's JSON.parse as `originalJsonParse`, installs `customJsonParse` and makes
// JSON.parse call it. Once per context, on its thread.
void installCustomJSONParse(platform::ScriptContext& context);

} // namespace kv::app
