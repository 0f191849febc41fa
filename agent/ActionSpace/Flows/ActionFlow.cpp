/*
 * Turns parsed script code into prompt text and tool schemas, then finds a call in a model's
 * answer. The constructor parses once and fills the name, description and parameters, from which
 * signature, header and schema are built anew on each call. The prompt engineer joins the headers
 * of its flows into one text at construction, so later changes to a flow do not reach it; only the
 * query is added per request.
 */
#include "agent/ActionSpace/Flows/ActionFlow.h"

#include "agent/ActionSpace/Flows/PatternSearch.h"
#include "agent/KevoLang/Inspection.h"
#include "agent/KevoLang/Parser.h"

#include <cstdio>

namespace kv::agent {

namespace {

void printFlowLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

const char* selectionText =
    "Functions are defined with comments including their description and parameter descriptions and swift "
    "function "
    "header.\nDecide which function to use given the query, return swift code with right function name and "
    "arguments.\nReturn empty line in the code if no function should be called or cannot decide the argument "
    "values.\n\n[example output]\n```swift\nsomefunction(var1: value1, var2: value2, var3: "
    "value3)\n```\n[/example "
    "output]\n\n[functions]\n";

} // namespace

ActionFlow::ActionFlow(std::string id_, std::string code_) : id(std::move(id_)), code(std::move(code_)) {
    // Must read the member `code`: the argument `code_` has already been moved from here.
    auto tree = KevoLang::parse(code);
    KevoLang::FunctionInfoExtractor extractor;
    extractor.walk(*tree);
    name = extractor.functionName;
    description = extractor.functionDescription;
    // A parameter whose type has no JSON counterpart is dropped without a message, so `ratio:
    // Double` appears in neither signature nor schema. The inner dereference relies on
    // jsonTypeOfSwiftType giving only names that jsonTypeFromString knows.
    for (const auto& [parameterName, parameter] : extractor.parameters)
        if (auto type = KevoLang::jsonTypeOfSwiftType(parameter.type))
            parameters[parameterName] = {*jsonTypeFromString(*type), parameter.description};
}

std::string ActionFlow::functionSignature() const {
    std::string out = "action_" + id + "(";
    bool first = true;
    // The map iterates by name, so the arguments come out alphabetically and not in the order of
    // the declaration.
    for (const auto& [parameterName, definition] : parameters) {
        out += (first ? "" : ", ") + parameterName + ": " + toString(definition.type);
        first = false;
    }
    return out + ")";
}

std::string ActionFlow::functionHeader() const {
    std::string header = "// Function description: " + description;
    if (!parameters.empty()) {
        header += "\n// Parameters:";
        for (const auto& [parameterName, definition] : parameters)
            header += "\n//   - " + parameterName + ": " + toString(definition.type) + ", " +
                      definition.description;
    }
    header += "\n" + functionSignature();
    printFlowLine("prompt: \n" + header);
    return header;
}

llm::openai::FunctionDefinition ActionFlow::parameterSchema() const {
    nlohmann::json properties = nlohmann::json::object();
    for (const auto& [parameterName, definition] : parameters)
        properties[parameterName] = {{"type", toString(definition.type)},
                                     {"description", definition.description}};
    nlohmann::json schema = {
        {"type", "object"}, {"properties", std::move(properties)}, {"required", nlohmann::json::array()}};
    return {name, description, std::move(schema)};
}

ActionFlow::PromptEngineer::PromptEngineer(const std::vector<std::shared_ptr<ActionFlow>>& flows) {
    prompt_ = selectionText;
    // The separator goes before every header but the first, which leaves one blank line between
    // two functions.
    for (std::size_t i = 0; i < flows.size(); ++i)
        prompt_ += (i ? "\n\n" : "") + flows[i]->functionHeader();
    prompt_ += "\n[/functions]\n";
}

std::string ActionFlow::PromptEngineer::prompt(const std::string& query) const {
    return prompt_ + "[query]\n" + query + "\n[/query]";
}

std::optional<std::string>
ActionFlow::PromptEngineer::extractKevoLangCode(const llm::LLMResult<std::string>& reply) {
    if (!reply) {
        printFlowLine("Failed to get kevolang: " + llm::caseName(reply.error()));
        return std::nullopt;
    }
    // The order matters: a fenced block wins over a bare call. A fence that is never closed fails
    // the first pattern, and the second still finds `action_7(count: 3)` in it. Dots match line
    // breaks, so a block may span several lines.
    for (const char* pattern : {"```.*?\\n(.*?)\\n```", "(action_\\S+\\(.*?\\))"})
        if (auto code = firstCapture(pattern, *reply, PatternOption::dotMatchesLineBreaks))
            return code;
    printFlowLine("Failed to get kevolang");
    return std::nullopt;
}

} // namespace kv::agent
