/*
 * Hands the one stored configuration_ to each LLM it makes and each local record lookup, and sends
 * creation without a mode through the other overload with type.mode(), so both build an LLM the
 * same way.
 */
#include "llm/ModelFactory.h"

#include "llm/LLM.h"
#include "llm/LocalModels.h"

namespace kv::llm {

ModelFactory::ModelFactory(Configuration configuration) : configuration_(std::move(configuration)) {}

std::unique_ptr<LLM> ModelFactory::makeLLM(const LanguageModel& type, LanguageModelMode mode) const {
    return std::make_unique<LLM>(type, mode, configuration_);
}

std::unique_ptr<LLM> ModelFactory::makeLLM(const LanguageModel& type) const {
    return makeLLM(type, type.mode());
}

std::optional<LocalModel> ModelFactory::localModelInfo(const LanguageModel& type) const {
    return LocalLLM::modelInfo(type, configuration_);
}

} // namespace kv::llm
