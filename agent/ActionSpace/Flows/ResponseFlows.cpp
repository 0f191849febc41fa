/*
 * Describes the flows that produce text for the user: messages, language model queries and
 * summaries. RunLLM and the summary flows declare a "String" result, which their examples store in
 * a variable, and Respond is the step that can show such a variable. As static tables reached
 * through allFlowTypes(), they only describe calls and send nothing themselves.
 */
#include "agent/ActionSpace/Flows/FlowCatalogue.h"

namespace kv::agent::flows {

using Parameters = std::vector<std::pair<std::string, FlowParameter>>;
using Names = std::vector<std::string>;

// The message may be a variable, written bare as in llmOutput, or a quoted text. requireConfirm
// appears in the examples only when the instruction asks for confirmation.
const ActionFlowProtocol& Respond() {
    static const ActionFlowProtocol flow{
        "Respond",
        "Respond",
        "Respond to the user with a message",
        {{"respond to the user with llmOutput", "Respond(message: llmOutput)"},
         {"output msg to the user and ask for confirmation", "Respond(message: msg, requireConfirm: true)"},
         {"Respond with llmOutput", "Respond(message: llmOutput)"},
         {"Ask the user for confirmation", "Respond(message: \"Could you confirm?\", requireConfirm: true)"}},
        Parameters{{"message", parameter(JSONType::string, "A message to show the user.")},
                   {"requireConfirm",
                    parameter(JSONType::boolean, "Whether or not user confirmation is required.")}},
        Names{"message"},
        std::nullopt,
        Names{"respond", "output", "confirm", "confirmation"}};
    return flow;
}

// The flow is named "RunLLM" but called as "LLM", so the examples must use the shorter name. The
// query goes in `input`; material it refers to, such as the page, goes in the optional `context`.
const ActionFlowProtocol& RunLLM() {
    static const ActionFlowProtocol flow{
        "RunLLM",
        "LLM",
        "Runs a Large Language Model on some text input",
        {{"use LLM to summarize the closed PRs in the page into a table",
          "var summary = LLM(input: \"summarize closed PRs in the page into a table\", context: page)"},
         {"run LLM on the prompt", "var llmOutput = LLM(input: prompt)"}},
        Parameters{{"input", parameter(JSONType::string, "Input query to the LLM.")},
                   {"context", parameter(JSONType::string, "Additional context for the LLM.")}},
        Names{"input"},
        "String",
        Names{"llm"}};
    return flow;
}

// The prompt is optional, so a bare SummarizePage() is a valid call; the example passes the
// instruction on as the prompt.
const ActionFlowProtocol& SummarizePage() {
    static const ActionFlowProtocol flow{
        "SummarizePage",
        "SummarizePage",
        "Summarize the current page",
        {{"summarize the flight options",
          "var summary = SummarizePage(prompt: \"summarize the flight options\")"}},
        Parameters{{"prompt", parameter(JSONType::string, "A prompt for a large language model.")}},
        Names{},
        "String",
        Names{"summarize"}};
    return flow;
}

// Unlike SummarizePage, this needs its elements passed in. The groupBy values are capitalized, so
// "group by row" in an instruction becomes "Row" in the call.
const ActionFlowProtocol& SummarizeOCR() {
    static const ActionFlowProtocol flow{
        "SummarizeOCR",
        "SummarizeOCR",
        "Summarize a given array of elements using OCR",
        {{"summarize elements using OCR and group by row",
          "var summary = SummarizeOCR(elems: elements, groupBy: \"Row\")"}},
        Parameters{{"elems", parameter(JSONType::array, "An array of elements to summarize.")},
                   {"groupBy",
                    parameter(JSONType::string, "How to group the results of OCR.", Names{"Column", "Row"})}},
        Names{"elems"},
        "String",
        Names{"summarize", "ocr"}};
    return flow;
}

} // namespace kv::agent::flows
