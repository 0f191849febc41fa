/*
 * Keeps the flow types in a list and in a map by name, and builds model prompts from those whose
 * keywords fit an instruction. Selection walks the list, while lookups by name go through the map.
 * Writing the function list or the examples also stores the selected names, which
 * applicableFlows() returns until the next such call. The mutex is not recursive, so methods that
 * use the locking accessors call them before taking the lock themselves.
 */
#include "agent/ActionSpace/Flows/ActionFlowFactory.h"

#include "agent/ActionSpace/Flows/FlowCatalogue.h"

#include <cstdio>

namespace kv::agent {

namespace {
void printFactoryLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}
} // namespace

ActionFlowFactory::ActionFlowFactory() {
    using namespace flows;
    // This order decides the order of every selection and prompt. No lock is needed, as no other
    // thread can reach the object during construction.
    flows_ = {&OpenApp(),     &Typing(),     &SetValue(),        &RobustTyping(),  &Shortcut(),
              &Click(),       &Move(),       &Respond(),         &ConceptsExist(), &GetAttributesOfElements(),
              &GetElements(), &GetContent(), &WaitForConcepts(), &RunLLM(),        &SummarizePage(),
              &SummarizeOCR()};
    for (FlowType type : flows_) {
        // The key is the flow's own name and not the accessor's: OpenApp is stored under "Open"
        // and RunLLM under "LLM".
        mapNameToFlow_[type->name] = type;
        functionNames_.push_back(type->name);
    }
    printFactoryLine("ActionFlowFactory initialized.");
}

ActionFlowFactory& ActionFlowFactory::shared() {
    // Initialisation of a local static is thread-safe, so concurrent first calls still build one
    // factory.
    static ActionFlowFactory factory;
    return factory;
}

void ActionFlowFactory::registerFlow(const std::string& name, FlowType type) {
    // One lock covers all three updates, so no reader using a single accessor sees a half-finished
    // change to its container.
    std::lock_guard lock(mutex_);
    flows_.push_back(type);
    mapNameToFlow_[name] = type;
    functionNames_.push_back(name);
}

std::vector<FlowType> ActionFlowFactory::flows() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, which lets callers iterate without holding the lock while other threads
    // register flows.
    return flows_;
}

std::map<std::string, FlowType> ActionFlowFactory::mapNameToFlow() const {
    std::lock_guard lock(mutex_);
    return mapNameToFlow_;
}

std::vector<std::string> ActionFlowFactory::functionNames() const {
    std::lock_guard lock(mutex_);
    return functionNames_;
}

std::vector<std::string> ActionFlowFactory::applicableFlows() const {
    std::lock_guard lock(mutex_);
    return applicableFlows_;
}

std::vector<FlowType> ActionFlowFactory::flows(const std::string& instruction) const {
    std::vector<FlowType> out;
    // flows() locks, copies and unlocks, so the keyword tests run outside the lock.
    for (FlowType type : flows())
        if (type->isApplicable(instruction))
            out.push_back(type);
    return out;
}

std::vector<std::string> ActionFlowFactory::flowNames(const std::string& instruction) const {
    std::vector<std::string> out;
    for (FlowType type : flows(instruction))
        out.push_back(type->name);
    return out;
}

std::optional<llm::openai::FunctionDefinition> ActionFlowFactory::flow(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = mapNameToFlow_.find(name);
    // An unknown name is an ordinary outcome and gives no value; indexing the map with [] would
    // insert a null type instead.
    if (it == mapNameToFlow_.end())
        return std::nullopt;
    return functionDefinition(*it->second);
}

std::optional<ActionFlowFactory::Examples> ActionFlowFactory::examples(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = mapNameToFlow_.find(name);
    if (it == mapNameToFlow_.end())
        return std::nullopt;
    return it->second->examples;
}

std::string ActionFlowFactory::functionsDescription(const std::string& instruction) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::vector<std::string> names;
    for (FlowType type : flows(instruction)) {
        list.push_back({{"name", type->name}, {"description", type->description}});
        names.push_back(type->name);
    }
    {
        // Taken only now, because flows(instruction) above locks the same mutex and would deadlock
        // inside this block.
        std::lock_guard lock(mutex_);
        applicableFlows_ = std::move(names);
    }
    return "You have the following functions to use. Each described below in a json format, contains name "
           "and "
           "description of the functions.\n" +
           list.dump(2);
}

std::vector<llm::openai::ChatMessage>
ActionFlowFactory::chooseFunctionPrompt(const std::string& instruction) {
    using llm::openai::ChatMessage;
    // Building the system message also replaces the stored applicable names, through
    // functionsDescription.
    return {ChatMessage::system(functionsDescription(instruction)),
            ChatMessage::user("Instruction: ```" + instruction + "```"),
            ChatMessage::user(
                "Given the instruction, which function should you use? If no single function works, "
                "you should check if a combination of functions using actionSequence works. You can "
                "say 'none' if no function is applicable. Must output function name only.")};
}

std::string ActionFlowFactory::examplesPrompt(const std::string& instruction) {
    std::vector<std::string> names = flowNames(instruction);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        applicableFlows_ = names;
        for (const std::string& name : names) {
            // The search uses the type's own name, so a type registered only under a different key
            // is selected but adds no examples.
            auto it = mapNameToFlow_.find(name);
            if (it == mapNameToFlow_.end())
                continue;
            for (const auto& [exampleInstruction, code] : it->second->examples)
                text += "input: " + exampleInstruction + "\noutput: " + code + "\n";
        }
    }
    // The text ends with the instruction in the same "input:" form as the examples, which leaves
    // the "output:" line for the model to continue.
    return "--- Begin examples ---\n" + text + "\n--- End of examples ---\n\ninput: " + instruction;
}

} // namespace kv::agent
