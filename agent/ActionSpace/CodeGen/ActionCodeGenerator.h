#pragma once
// Code generation from natural language: asks a language model to turn one instruction into an
// action script, with every function a script may call declared (Swift syntax with documentation
// comments) in the prompt, and takes the code out of the fenced block of the reply.

#include "agent/ActionSpace/Flows/ActionFlow.h"
#include "llm/LLMError.h"
#include "llm/LanguageModel.h"
#include "llm/ModelFactory.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

class ActionCodeGenerator {
public:
    // The whole prompt: opening, function catalogue, the caller's examples, closing, instruction.
    static std::string prompt(const std::string& instruction, const std::optional<std::string>& examples);
    // The function catalogue alone (35 documented declarations).
    static const std::string& functionCatalogue();

    // Sends the prompt as one user message to the model (in the model's own mode, made by models) and
    // returns the generated code; none when the model fails or the reply holds no code.
    static std::optional<std::string> translate(const std::string& instruction,
                                                const std::optional<std::string>& examples,
                                                const llm::LanguageModel& languageModel,
                                                const llm::ModelFactory& models);
    // The code of a reply: a reply without fences is code as a whole; an unclosed fence is closed
    // at the end; then the first fenced block.
    static std::optional<std::string> extractCode(const llm::LLMResult<std::string>& reply);
    // Instruction -> code of the flows that have both.
    static std::map<std::string, std::string> examples(const std::vector<std::shared_ptr<ActionFlow>>& flows);
};

} // namespace kv::agent
