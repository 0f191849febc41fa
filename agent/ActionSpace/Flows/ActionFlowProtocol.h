#pragma once
// The declaration of one function that a language model may call in an action script: name,
// description, parameters as JSON Schema, required names, return type, examples and a keyword
// test. Flows carry no code: the primitive of the same name performs them. Each flow type is one
// immutable descriptor, built once on first use and shared (see FlowCatalogue.h).

#include "agent/ActionSpace/Flows/FlowParameter.h"
#include "llm/openai/ChatTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::agent {

struct ActionFlowProtocol {
    std::string className; // the flow type's own name ("OpenApp" for the flow "Open")
    std::string name;
    std::string description;
    // English instruction -> script code, in declaration order; instructions are unique.
    std::vector<std::pair<std::string, std::string>> examples;
    // Parameter name -> description, in declaration order; none for a flow without parameters.
    std::optional<std::vector<std::pair<std::string, FlowParameter>>> parameters;
    std::optional<std::vector<std::string>> requiredParameters;
    std::optional<std::string> returnType;
    // Lower-case keywords tested in order; none: the flow fits every instruction.
    std::optional<std::vector<std::string>> keywords;

    // True when a keyword occurs anywhere in the lower-cased instruction (plain substring: "go"
    // matches inside "ago").
    bool isApplicable(std::string_view instruction) const;
};

using FlowType = const ActionFlowProtocol*;

// The tool-calling definition of a flow: its name and description, and an "object" schema whose
// properties are its parameters and whose "required" member is its required list (each left out
// when the flow declares none).
llm::openai::FunctionDefinition functionDefinition(const ActionFlowProtocol& flow);

} // namespace kv::agent
