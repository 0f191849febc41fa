#pragma once
// The back end's own wording of what an agent is doing, for the language service's rewording requests
// (goal "rephrase_plan"): the progress lines an agent shows while it works ("paraphrase this action
// ... Action: reading browser") and the plain account of a planned step ("... <plan>...</plan>").
// These are answered here, at once and the same way every time, so the user's model is asked only to
// plan, act and verify.

#include <string>
#include <string_view>

namespace kv::backend {

// A progress line as a short sentence: "wait for page to load" → "Waiting for the page to load."; a
// line the table does not know keeps its words, starts with a capital and ends with a full stop.
std::string reworded(std::string_view action);

// A planned step for the user: its "<explanation>" when it has one, else its words without the code.
std::string explainedPlan(std::string_view plan);

// The answer to a rewording request whose last user turn is `request`: the plan it holds explained,
// else the action it names (after "Action:"), else the whole text, reworded.
std::string statusSentence(std::string_view request);

} // namespace kv::backend
