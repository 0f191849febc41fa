#pragma once
// Turning a one-off program into a reusable function: a language model names the values of the
// task description that differ between users, those found in the task become parameters, and the
// program is wrapped in a function named after the generalised task. Also puts an Open call in
// front of a recorded program so that a replay starts from the right place.

#include "llm/ModelFactory.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

struct Variable {
    std::string name;
    std::string value;
    friend bool operator==(const Variable&, const Variable&) = default;
};

struct GeneralizedTask {
    std::string task;
    std::vector<Variable> variables;
    friend bool operator==(const GeneralizedTask&, const GeneralizedTask&) = default;
};

struct GeneralizedCode {
    std::string task;
    std::vector<Variable> variables;
    std::string code;
};

class TaskGeneralization {
public:
    static std::string generalizationPrompt(const std::string& task, const std::string& code);
    static std::string variablePrompt(const std::string& task);

    // Model calls (the model named by display name, asked in remote mode, made by models). Never
    // fail: a model error gives the task without variables (or no variables).
    static GeneralizedTask generalize(const std::string& task, const std::string& code,
                                      const std::string& model, const llm::ModelFactory& models);
    static std::vector<Variable> findVariables(const std::string& task, const std::string& model,
                                               const llm::ModelFactory& models);

    // Reply decoding: the first fenced block (a reply without fences is taken whole) as JSON;
    // "Error: Invalid JSON" and the empty result when it does not decode.
    static GeneralizedTask parseGeneralizedTask(const std::string& reply);
    static std::vector<Variable> parseVariables(const std::string& reply);

    // The variables whose value occurs in the task (letter case ignored), in order.
    static std::vector<Variable> variablesPresent(const std::vector<Variable>& variables,
                                                  const std::string& task);

    // The generalised program: each kept value becomes a String parameter, interpolated inside the
    // string literals that contain it as a whole word; the program is wrapped in a function.
    static GeneralizedCode generalizeCode(const std::string& task, const std::string& code,
                                          const std::string& model, const llm::ModelFactory& models);
    // The rewriting step of generalizeCode, without the model call.
    static GeneralizedCode rewrite(const std::string& task, const std::string& code,
                                   const GeneralizedTask& generalized);

    static bool isNavigationLine(const std::string& line, const std::string& app);
    static std::string prependOpenCall(const std::string& code, const std::string& app,
                                       const std::optional<std::string>& url);
};

} // namespace kv::agent
