#pragma once
// One callable function made from documented script code (a function declaration with `///`
// lines), shown to models as an "action_<id>" header or as a tool-calling definition, and the
// prompt engineer that offers a list of them to a model and reads the chosen call back.

#include "agent/ActionSpace/Flows/FlowParameter.h"
#include "llm/LLMError.h"
#include "llm/openai/ChatTypes.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

class ActionFlow {
public:
    struct ParameterDefinition {
        JSONType type;
        std::string description;
        friend bool operator==(const ParameterDefinition&, const ParameterDefinition&) = default;
    };

    // Reads name, description and the Bool/Int/String parameters from the code.
    ActionFlow(std::string id, std::string code);

    const std::string id;
    const std::string code;
    std::optional<std::string> instruction;
    std::string name;
    std::string description;
    std::map<std::string, ParameterDefinition> parameters; // sorted by name

    // "action_<id>(name: type, ...)".
    std::string functionSignature() const;
    // The comment header and signature for a prompt; also written to standard output.
    std::string functionHeader() const;
    // The tool-calling definition (no required names).
    llm::openai::FunctionDefinition parameterSchema() const;

    class PromptEngineer;
};

class ActionFlow::PromptEngineer {
public:
    explicit PromptEngineer(const std::vector<std::shared_ptr<ActionFlow>>& flows);

    const std::string& prompt() const { return prompt_; }
    // The prompt followed by the query block.
    std::string prompt(const std::string& query) const;
    // The code of the model's reply: the first fenced block, else the first "action_" call; none
    // (after a console line) for an error or a reply with neither.
    static std::optional<std::string> extractKevoLangCode(const llm::LLMResult<std::string>& reply);

private:
    std::string prompt_;
};

} // namespace kv::agent
