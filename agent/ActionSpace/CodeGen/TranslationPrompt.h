#pragma once
// Restating a script function as plain-English steps, one per line, with the function's variables
// in square brackets; the answer is cut out of the reply between two marker lines.

#include "llm/LanguageModel.h"
#include "llm/ModelFactory.h"

#include <string>

namespace kv::agent {

class TranslationPrompt {
public:
    static std::string prompt(const std::string& script);
    // The instruction lines (model asked in remote mode, made by models); empty when the model fails
    // or the reply has no list.
    static std::string translate(const std::string& script, const llm::LanguageModel& model,
                                 const llm::ModelFactory& models);
    // The trimmed lines between "startInstructionList" and "endInstructionList" (or the end).
    static std::string extractInstructionList(const std::string& reply);
};

} // namespace kv::agent
