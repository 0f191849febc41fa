/*
 * Supplies the fixed description, header and sample queries for questions that need no added
 * context, and returns an empty string whatever the query, so choosing this kind contributes no
 * content.
 */
#include "agent/Orchestration/GeneralPromptEngineer.h"

namespace kv::agent {

GeneralPromptEngineer::GeneralPromptEngineer(const std::optional<std::vector<std::string>>& examples)
    : BasePromptEngineer(examples,
                         {"general knowledge question", "creative writing", "language translation"}) {}

std::string GeneralPromptEngineer::description() const {
    return "If it can be responded directly without any additional contexts";
}

std::string GeneralPromptEngineer::header() const {
    return caseName(type()) + ": general questions";
}

std::string GeneralPromptEngineer::retrieveContent(const std::string&) {
    return "";
}

} // namespace kv::agent
