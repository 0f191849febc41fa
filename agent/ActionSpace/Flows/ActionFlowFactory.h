#pragma once
// The registry of the built-in flow types: selects those that fit an instruction by their keyword
// tests, looks one up by name, and writes the function list, the function-choice prompt and the
// examples block for models. One shared instance; its state sits behind a mutex, since several
// runs may ask it at once.

#include "agent/ActionSpace/Flows/ActionFlowProtocol.h"
#include "llm/openai/ChatTypes.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

class ActionFlowFactory {
public:
    using Examples = std::vector<std::pair<std::string, std::string>>;

    // Registers the 16 built-in flow types.
    ActionFlowFactory();
    static ActionFlowFactory& shared();

    // Appends the type under `name` (the key, not the type's own name); a later registration under
    // an equal name replaces the map entry and keeps both in the lists.
    void registerFlow(const std::string& name, FlowType type);

    std::vector<FlowType> flows() const;
    std::map<std::string, FlowType> mapNameToFlow() const;
    std::vector<std::string> functionNames() const;
    // The names selected by the last functionsDescription or examplesPrompt call.
    std::vector<std::string> applicableFlows() const;

    // Registered types whose keyword test fits the instruction, in registration order.
    std::vector<FlowType> flows(const std::string& instruction) const;
    std::vector<std::string> flowNames(const std::string& instruction) const;
    // The tool-calling definition of the type registered under the name.
    std::optional<llm::openai::FunctionDefinition> flow(const std::string& name) const;
    std::optional<Examples> examples(const std::string& name) const;

    std::string functionsDescription(const std::string& instruction);
    std::vector<llm::openai::ChatMessage> chooseFunctionPrompt(const std::string& instruction);
    std::string examplesPrompt(const std::string& instruction);

private:
    mutable std::mutex mutex_;
    std::vector<FlowType> flows_;
    std::map<std::string, FlowType> mapNameToFlow_;
    std::vector<std::string> functionNames_;
    std::vector<std::string> applicableFlows_;
};

} // namespace kv::agent
