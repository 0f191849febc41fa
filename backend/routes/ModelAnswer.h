#pragma once
// Taking what a route needs out of a model's free-text answer, whatever shape the model chose:
// reasoning in "<think>" blocks is dropped, a program is taken from its fenced JavaScript blocks or,
// without a fence, from an answer that is code and nothing else, and a verdict from its
// "<conclusion>" block or a "conclusion:" line. An answer without the part asked for is an error
// (with the reason), never an empty success. Then the parts are written back in the one layout the
// clients read: "<explanation>\n...\n</explanation>" and a "```javascript" fence.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kv::backend {

struct ProgramAnswer {
    std::string code; // never empty
    // The model's short account of what the program does, when it gave one.
    std::optional<std::string> explanation;
};

// The error says why there is no program ("the answer holds no program", ...).
std::expected<ProgramAnswer, std::string> programFromAnswer(std::string_view answer);
// The explanation block (when there is one) and the program in a fence.
std::string plannerText(const ProgramAnswer& program);
// True when every statement of the program is a stop() call: the task is done.
bool onlyStops(const ProgramAnswer& program);

struct Verdict {
    bool success = false;
    std::string explanation;
};

std::expected<Verdict, std::string> verdictFromAnswer(std::string_view answer);
// "<explanation>\n...\n</explanation>\n<conclusion>\nsuccess|failure\n</conclusion>".
std::string verdictText(const Verdict& verdict);

// The answer without its reasoning blocks ("<think>...</think>"), trimmed.
std::string withoutReasoning(std::string_view answer);

} // namespace kv::backend
