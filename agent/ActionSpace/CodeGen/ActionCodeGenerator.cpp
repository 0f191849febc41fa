/*
 * Turns an instruction in plain words into an action script by way of a language model.
 * translate() builds the text with prompt(), sends it as a single user message and hands the
 * result, good or failed, to extractCode(), so a model error and a reply without code both end as
 * an empty optional. examples() stands apart: it returns a map, while prompt() takes ready text,
 * so the caller has to format the pairs itself.
 */
#include "agent/ActionSpace/CodeGen/ActionCodeGenerator.h"

#include "agent/ActionSpace/Flows/PatternSearch.h"
#include "agent/ActionSpace/Primitives/PrintLog.h"
#include "llm/LLM.h"
#include "llm/Log.h"

namespace kv::agent {

namespace {

const char* opening =
    "You are an expert at translating natural language instructions to code that performs "
    "computer tasks, which will run on a computer.\nYour code must be syntactically correct in the "
    "Swift programming language.\n\nYou have the following set of kevolang functions "
    "available:\n\n";

// Ends with the "Instruction:" heading and a line break, because prompt() appends the instruction
// straight after it.
const char* closing =
    "\n[END OF EXAMPLES]\n\nReturn one line or multiple lines of code for the following "
    "instructions.\nYou ONLY need to return the code inside a code block like this:\n```Swift\n# "
    "your code here\n```\nNever return anything else.\n\nInstruction:\n";

using llm::printLine;

} // namespace

std::string ActionCodeGenerator::prompt(const std::string& instruction,
                                        const std::optional<std::string>& examples) {
    return opening + functionCatalogue() + "\n[BEGIN OF EXAMPLES]\n" + examples.value_or("") + closing +
           instruction + "\n";
}

std::optional<std::string> ActionCodeGenerator::translate(const std::string& instruction,
                                                          const std::optional<std::string>& examples,
                                                          const llm::LanguageModel& languageModel,
                                                          const llm::ModelFactory& models) {
    const std::unique_ptr<llm::LLM> model = models.makeLLM(languageModel);
    llm::LLMResult<std::string> reply =
        model->chats({llm::openai::ChatMessage::user(prompt(instruction, examples))}, {}, false, false);
    if (!reply)
        printLog("Translation failed", "translate(_:_:languageModel:)", 33);
    else
        printLog("LLM translation response:\n" + *reply, "translate(_:_:languageModel:)", 31);
    return extractCode(reply);
}

std::optional<std::string> ActionCodeGenerator::extractCode(const llm::LLMResult<std::string>& reply) {
    if (!reply) {
        printLine("Failed to get code: " + llm::caseName(reply.error()));
        return std::nullopt;
    }
    // Fences are closed before the search, so a reply cut off before its last fence still gives
    // its code.
    return firstFencedBlock(closeFences(*reply, "swift"));
}

std::map<std::string, std::string>
ActionCodeGenerator::examples(const std::vector<std::shared_ptr<ActionFlow>>& flows) {
    std::map<std::string, std::string> out;
    // A flow is skipped when it is null, has no instruction or an empty one, or has no code.
    for (const auto& flow : flows)
        if (flow && flow->instruction && !flow->instruction->empty() && !flow->code.empty())
            out.emplace(*flow->instruction, flow->code); // the first flow with an instruction wins
    return out;
}

} // namespace kv::agent
