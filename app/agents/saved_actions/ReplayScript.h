#pragma once
// The texts a replay takes out of a saved action: the program of its stored reply, the explanation
// the reply carries, whether that explanation is shown, and the stored system-2 program cut down to
// what is safe to run.
//
// The system-2 program is recorded from earlier runs whose steps a web page could steer (element
// descriptions, typed text), so it is treated as untrusted: each line loses its "//" annotation tail
// and is kept only when it is one call of a known native with literal arguments, such as
// `click("Go")` or `wait(2)`, and the script engine accepts it. Everything else is skipped.

#include "app/services/AgentOptions.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// The fenced code blocks of a stored reply joined by line feeds, trimmed of blanks and tabs, without
// a last "```" left over from the closing fence.
std::string replayScriptText(std::string_view storedReply);

// The text between "<explanation>\n" and the first "\n</explanation>" after it; none without both.
std::optional<std::string> replayExplanation(std::string_view storedReply);

// Whether the explanation is shown before the replay: always for the system-1 planner's actions,
// otherwise only when the script calls a system-1 action.
bool showsReplayExplanation(AgentType agentType, std::string_view script);

// The natives a stored system-2 program may call.
const std::vector<std::string>& replayableNatives();

struct SafeProgram {
    std::string program;              // the kept lines, each ended by a line feed
    std::vector<std::string> skipped; // the lines left out, as they were stored
};

// Keeps the lines of program that are one call of a native in `natives` with literal arguments and
// that syntaxAccepts (the script engine's check); blank lines and annotation-only lines are dropped
// without being reported.
SafeProgram safeSystem2Program(std::string_view program, const std::vector<std::string>& natives,
                               const std::function<bool(std::string_view)>& syntaxAccepts);

// The line without a "//" comment outside string literals, and without surrounding blanks.
std::string withoutAnnotation(std::string_view line);

// Whether line is exactly `name(literal, ...)` with an optional ";", name one of natives; literals are
// quoted strings, numbers, true, false, null, and arrays and objects of literals.
bool isLiteralNativeCall(std::string_view line, const std::vector<std::string>& natives);

} // namespace kv::app
