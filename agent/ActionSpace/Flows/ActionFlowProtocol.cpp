/*
 * Tests whether a flow fits an instruction and converts its descriptor to a tool-calling
 * definition.
 */
#include "agent/ActionSpace/Flows/ActionFlowProtocol.h"

#include "agent/Utilities/StringUtilities.h"

namespace kv::agent {

bool ActionFlowProtocol::isApplicable(std::string_view instruction) const {
    if (!keywords)
        return true;
    // Only the instruction is lowered, so a keyword containing capitals could never match.
    const std::string lowered = unicodeLowercased(instruction);
    for (const std::string& keyword : *keywords)
        if (lowered.find(keyword) != std::string::npos)
            return true;
    return false;
}

llm::openai::FunctionDefinition functionDefinition(const ActionFlowProtocol& flow) {
    nlohmann::ordered_json schema;
    schema["type"] = "object";
    if (flow.parameters) {
        nlohmann::ordered_json properties = nlohmann::ordered_json::object();
        for (const auto& [name, parameter] : *flow.parameters)
            properties[name] = toJson(parameter);
        schema["properties"] = std::move(properties);
    }
    if (flow.requiredParameters)
        schema["required"] = *flow.requiredParameters;
    // The round trip through text turns ordered JSON into the plain kind, which sorts object keys;
    // the declaration order of the parameters ends here.
    return {flow.name, flow.description, nlohmann::json::parse(schema.dump())};
}

} // namespace kv::agent
