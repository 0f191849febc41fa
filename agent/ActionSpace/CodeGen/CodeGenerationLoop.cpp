/*
 * Generates one program for an instruction, stores it for generatedCode() and runs it on the
 * agent; if no code comes back, the outcome is a failure and nothing runs.
 */
#include "agent/ActionSpace/CodeGen/CodeGenerationLoop.h"

#include "agent/ActionSpace/CodeGen/ActionCodeGenerator.h"
#include "llm/LLM.h"

namespace kv::agent {

void CodeGenerationLoop::reset(std::optional<int>) {
    std::lock_guard lock(mutex_);
    code_.clear();
}

std::shared_ptr<OutcomeV2> CodeGenerationLoop::run(Agent& agent, const std::string& instruction) {
    const kv::llm::LanguageModel model = model_ ? *model_ : agent.llm()->type();
    std::optional<std::string> code =
        ActionCodeGenerator::translate(instruction, std::nullopt, model, agent.models());
    if (!code || code->empty())
        return OutcomeV2::make(OutcomeType::failure, {"No code was generated for the instruction"});
    {
        // Held for the store alone; kept during runCode, it would block generatedCode() until the
        // program ends.
        std::lock_guard lock(mutex_);
        code_ = *code;
    }
    return agent.runCode(*code).second;
}

std::string CodeGenerationLoop::generatedCode() const {
    std::lock_guard lock(mutex_);
    return code_;
}

} // namespace kv::agent
