/*
 * Asks a language model which words of a task description vary between users, then turns a
 * recorded program into a function that takes those words as parameters. The path runs from a
 * fixed prompt through the model call to JSON decoding, then to the rewriting, which drops
 * variables the task does not contain before it edits string literals and wraps the code. When the
 * model call fails or the reply cannot be decoded, no variables come out, and rewriting without
 * variables hands back the caller's task and code unchanged. Putting an Open call in front of a
 * program is a separate step that needs no model. No state is shared apart from prompt texts built
 * once.
 */
#include "agent/ActionSpace/CodeGen/TaskGeneralization.h"

#include "agent/ActionSpace/Flows/PatternSearch.h"
#include "agent/Utilities/StringUtilities.h"
#include "llm/LLM.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace kv::agent {

namespace {

// Writes by length rather than through a format string, so a percent sign or a null byte in model
// output is printed as it stands.
void printGeneralizationLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// This rule and the next two are shared by both prompts, so rewording one changes what the model
// is told in the object form and in the list form alike.
const char* firstRequirement =
    "1. Do not generalize websites, web addresses, URLs, and names of software apps. In the example above, "
    "\"x.com\" and \"social media platform\" should not be generalized.";
const char* nameRequirement =
    "2. For the variable name, use camelCase if multiple words are needed. Make sure the "
    "variable name makes sense in the context of the task.";
const char* valueRequirement =
    "3. The name-value pairs must be for values that exist in the task description. Do "
    "not output values that are not in the task description.";

// Puts a newline between items but none after the last, which lets a caller continue the final
// line. In the lists below a comma ends a prompt line, while neighbouring literals without a comma
// merge into one line.
std::string joinedLines(std::initializer_list<const char*> items) {
    std::string out;
    bool first = true;
    for (const char* item : items) {
        out += (first ? "" : "\n") + std::string(item);
        first = false;
    }
    return out;
}

// The JSON shown in the example is the shape parseGeneralizedTask accepts: an object with a string
// "task" and a list "variables". Changing the keys here means changing the decoder too. The text
// ends in "Task: " so that the task follows on the same line.
const std::string& generalizationText() {
    static const std::string text = joinedLines({
        "Given the description and code of a computer task, find specific values in the description and "
        "generalize "
        "the values into variables.",
        "You must find all values contained in the task description that may differ for different computer "
        "users "
        "who run the task.",
        "For each such value, create a name for the variable.",
        "If there are variables, also produce a new generalized task description. Otherwise, keep the "
        "original task "
        "description.",
        "Here is an example task, its code, and the expected output:",
        "--- Begin example ---",
        "Task: Search laptops on Amazon",
        "Code:",
        "```",
        "Open(url: \"https://www.amazon.com\")",
        "Click(at: \"search amazon text field\")",
        "Type(text: \"laptops\", withReturn: true)",
        "```",
        "Output:",
        "```json",
        "{",
        "    \"task\": \"Search something on Amazon\",",
        "    \"variables\": [",
        "        {",
        "            \"name\": \"query\",",
        "            \"value\": \"laptops\"",
        "        }",
        "    ]",
        "}",
        "```",
        "--- End example ---",
        "",
        "Requirements:",
        firstRequirement,
        nameRequirement,
        valueRequirement,
        "4. If there is nothing to be generalized, then \"task\" should be the original task name and "
        "\"variables\" "
        "should be an empty list.",
        "5. Provide the output a valid JSON-formatted list wrapped in triple backticks. Ensure the JSON is "
        "valid and "
        "properly escaped.",
        "",
        "Task: ",
    });
    return text;
}

// Asks for a bare list instead of an object, because parseVariables passes the whole reply to
// variablesFrom, which rejects anything but an array.
const std::string& variableText() {
    static const std::string text = joinedLines({
        "You are an expert at finding specific values in the description of a given computer task and "
        "generalizing "
        "the values into variables.",
        "You must find all values contained in the task description that may differ for different computer "
        "users "
        "who run the task.",
        "For each such value, create a name for the variable.",
        "Here is an example task and the expected output:",
        "--- Begin example ---",
        "Task: Search and follow kevoltaai on x.com social media platform",
        "Output:",
        "```json",
        "[",
        "    {",
        "        \"name\": \"someoneToFollow\",",
        "        \"value\": \"kevoltaai\"",
        "    }",
        "]",
        "```",
        "--- End example ---",
        "",
        "Requirements:",
        firstRequirement,
        nameRequirement,
        valueRequirement,
        "4. Provide the output a valid JSON-formatted list wrapped in triple backticks. Ensure the JSON is "
        "valid and "
        "properly escaped.",
        "",
        "Task: ",
    });
    return text;
}

// Parsing runs with exceptions turned off, so malformed JSON comes back as a discarded value and
// is mapped to nullopt, the same result as a reply in which no block was found.
std::optional<nlohmann::json> replyJson(const std::string& reply) {
    auto block = firstFencedBlock(closeFences(reply, "json"));
    if (!block)
        return std::nullopt;
    auto json = nlohmann::json::parse(*block, nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

// The contains checks must come before the lookups: on a const json object, operator[] with a
// missing key is undefined behaviour. Further keys in the object are ignored.
std::optional<Variable> variableFrom(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("name") || !j.contains("value") || !j["name"].is_string() ||
        !j["value"].is_string())
        return std::nullopt;
    return Variable{j["name"].get<std::string>(), j["value"].get<std::string>()};
}

// One malformed entry rejects the whole list, so callers never work with part of a reply. An empty
// array is valid and gives an empty vector, which is different from nullopt.
std::optional<std::vector<Variable>> variablesFrom(const nlohmann::json& j) {
    if (!j.is_array())
        return std::nullopt;
    std::vector<Variable> out;
    for (const auto& item : j) {
        auto v = variableFrom(item);
        if (!v)
            return std::nullopt;
        out.push_back(std::move(*v));
    }
    return out;
}

// Shared by both model queries. An error is printed and becomes nullopt, leaving each caller to
// choose its own fallback; a successful reply is printed raw before any decoding, so the output
// shows what the model said even when parsing then fails.
std::optional<std::string> modelReply(const std::string& prompt, const std::string& model,
                                      const llm::ModelFactory& models) {
    const std::unique_ptr<llm::LLM> facade =
        models.makeLLM(llm::LanguageModel::fromDisplayName(model), llm::LanguageModelMode::remote);
    auto reply = facade->chats({llm::openai::ChatMessage::user(prompt)}, {}, true, false);
    if (!reply) {
        printGeneralizationLine("error: " + llm::caseName(reply.error()));
        return std::nullopt;
    }
    printGeneralizationLine("Raw output:\n" + *reply);
    return *reply;
}

// The last line is pushed after the loop even when it is empty, so the result has at least one
// element; prependOpenCall relies on that when it writes to all[0]. The text "a\nb" gives "a" and
// "b", and an empty text gives one empty string.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is collected.
            current.clear();
        } else {
            current += c;
        }
    }
    out.push_back(std::move(current));
    return out;
}

} // namespace

// The code goes into its own fence and the prompt stops at "Output:", mirroring the layout of the
// example so that the model continues with the JSON.
std::string TaskGeneralization::generalizationPrompt(const std::string& task, const std::string& code) {
    return generalizationText() + task + "\nCode:\n```\n" + code + "\n```\nOutput:";
}

std::string TaskGeneralization::variablePrompt(const std::string& task) {
    return variableText() + task + "\nYour output:";
}

GeneralizedTask TaskGeneralization::generalize(const std::string& task, const std::string& code,
                                               const std::string& model, const llm::ModelFactory& models) {
    auto reply = modelReply(generalizationPrompt(task, code), model, models);
    if (!reply)
        return {task, {}};
    return parseGeneralizedTask(*reply);
}

std::vector<Variable> TaskGeneralization::findVariables(const std::string& task, const std::string& model,
                                                        const llm::ModelFactory& models) {
    auto reply = modelReply(variablePrompt(task), model, models);
    if (!reply)
        return {};
    return parseVariables(*reply);
}

// An undecodable reply gives an empty task, whereas a failed model call in generalize keeps the
// caller's task. In generalizeCode the difference disappears, since rewrite returns its own task
// argument when there are no variables.
GeneralizedTask TaskGeneralization::parseGeneralizedTask(const std::string& reply) {
    auto json = replyJson(reply);
    if (json && json->is_object() && json->contains("task") && (*json)["task"].is_string() &&
        json->contains("variables"))
        if (auto variables = variablesFrom((*json)["variables"]))
            return {(*json)["task"].get<std::string>(), std::move(*variables)};
    printGeneralizationLine("Error: Invalid JSON");
    return {};
}

std::vector<Variable> TaskGeneralization::parseVariables(const std::string& reply) {
    auto json = replyJson(reply);
    if (json)
        if (auto variables = variablesFrom(*json))
            return *variables;
    printGeneralizationLine("Error: Invalid JSON");
    return {};
}

// Guards against values the model made up or reworded. This is a plain substring test, so "lap"
// passes for the task "Search laptops"; word boundaries count only later, in rewrite.
std::vector<Variable> TaskGeneralization::variablesPresent(const std::vector<Variable>& variables,
                                                           const std::string& task) {
    const std::string loweredTask = unicodeLowercased(task);
    std::vector<Variable> kept;
    for (const Variable& v : variables)
        if (loweredTask.find(unicodeLowercased(v.value)) != std::string::npos)
            kept.push_back(v);
    return kept;
}

GeneralizedCode TaskGeneralization::generalizeCode(const std::string& task, const std::string& code,
                                                   const std::string& model,
                                                   const llm::ModelFactory& models) {
    return rewrite(task, code, generalize(task, code, model, models));
}

GeneralizedCode TaskGeneralization::rewrite(const std::string& task, const std::string& code,
                                            const GeneralizedTask& generalized) {
    std::vector<Variable> kept = variablesPresent(generalized.variables, task);
    // With nothing to parameterise, the code is returned without a function around it, and the
    // model's wording of the task is dropped in favour of the original.
    if (kept.empty())
        return {task, {}, code};
    std::string program = code;
    for (const Variable& v : kept) {
        // Only string literals that hold the value as a whole word change, and only inside the
        // literal: identifiers, labels and other words of the program stay as written.
        const std::string pattern = "\"([^\"]*?)\\b" + escapedPattern(v.value) + "\\b([^\"]*?)\"";
        // Each variable is searched for in the program as the earlier ones left it, so their order
        // can matter. Without a match result the literals stay as they are, but the variable
        // remains in kept and still becomes a parameter.
        auto matches = allMatches(pattern, program, PatternOption::caseInsensitive);
        if (!matches)
            continue;
        // Matches are replaced from last to first because their offsets refer to the program
        // before this loop. Replacing "laptops" (7 characters) with "\(query)" (8) moves all later
        // text by one, which would spoil the offsets of matches not yet handled if the loop ran
        // forwards.
        for (auto it = matches->rbegin(); it != matches->rend(); ++it) {
            std::string literal = program.substr(it->begin, it->end - it->begin);
            program.replace(it->begin, it->end - it->begin,
                            replaceIgnoringCase(literal, v.value, "\\(" + v.name + ")"));
        }
    }
    std::vector<std::string> parameters;
    for (const Variable& v : kept)
        parameters.push_back(v.name + ": String");
    std::vector<std::string> body;
    for (const std::string& line : linesOf(program))
        body.push_back("    " + line);
    // For a variable named query, the parameter list is "query: String", and the body is the
    // rewritten program with each line indented by four spaces.
    std::string text = "func " + StringUtilities::convertToCamelCase(generalized.task) + "(" +
                       join(parameters, ", ") + ") {\n" + join(body, "\n") + "\n}";
    return {generalized.task, kept, text};
}

// Recognises a step that heads for the address bar or a new tab: a click on the address field as
// the given browser labels it, the cmd+L shortcut, or a click on a new tab in whichever app.
// Labels are compared in lower case, but "Click", "Shortcut" and the app name must match exactly.
bool TaskGeneralization::isNavigationLine(const std::string& line, const std::string& app) {
    const std::string lowered = unicodeLowercased(line);
    const bool click = line.find("Click") != std::string::npos;
    if (click && ((app == "Google Chrome" && lowered.find("address and search bar") != std::string::npos) ||
                  (app == "Safari" && lowered.find("smart search field") != std::string::npos)))
        return true;
    if (line.find("Shortcut") != std::string::npos && line.find("cmd: true") != std::string::npos &&
        line.find("key: \"l\"") != std::string::npos)
        return true;
    return click && lowered.find("new tab") != std::string::npos;
}

std::string TaskGeneralization::prependOpenCall(const std::string& code, const std::string& app,
                                                const std::optional<std::string>& url) {
    std::vector<std::string> all = linesOf(code);
    const std::string* first = nullptr;
    std::string firstTrimmed;
    for (const std::string& line : all) {
        std::string t = trimBlanks(line);
        // Blank lines and comment lines are passed over, so the decision below rests on the first
        // real statement.
        if (!t.empty() && t.rfind("//", 0) != 0) {
            first = &line;
            firstTrimmed = std::move(t);
            break;
        }
    }
    // A program that already starts with an Open call, or has no statement at all, gets no second
    // one. The check covers both the app and the url form.
    if (!first || firstTrimmed.rfind("Open(", 0) == 0)
        return join(all, "\n");
    // A known url is opened directly unless the program itself begins by navigating; then only the
    // app is opened and the recorded steps do the rest. With Safari and a first line that clicks
    // "smart search field", the result is Open(app: "Safari") even though a url was given.
    std::string opening;
    if (url)
        opening = isNavigationLine(firstTrimmed, app) ? "Open(app: \"" + app : "Open(url: \"" + *url;
    else
        opening = "Open(app: \"" + app;
    all[0] = opening + "\")\n\n" + all[0];
    return join(all, "\n");
}

} // namespace kv::agent
