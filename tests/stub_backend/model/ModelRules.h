#pragma once
// The stub's model: a table of rules, one per kind of prompt the program sends to the user's model,
// each reading the task, the page and the steps so far from the prompt and answering in that prompt's
// own format what a competent model would: the fast agent's whole program, the step agent's next step,
// the plan of subtasks, the verifier's verdict, the answer to a question about the page, a status line.
// Used by a route of `"answer": "model"` (tests/stub_backend/README.md).

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace kv::test::stub {

// How the fast agent's rule answers: with the program that does the task, or with one that gives up at
// once so that the step agent takes the task over.
enum class FastAgent { competent, handsOver };

struct ModelOptions {
    FastAgent fastAgent = FastAgent::competent;
    bool operator==(const ModelOptions&) const = default;
};

// The rule that answers a prompt: its name ("step agent", "verifier", ...; "other" when none knows it).
std::string_view promptKind(std::string_view prompt);

// The model's answer (the completion's content) to a chat completion request's body.
std::string modelAnswer(const nlohmann::json& request, const ModelOptions& options);

} // namespace kv::test::stub
