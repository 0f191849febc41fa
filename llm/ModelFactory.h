#pragma once
// Makes the language-model objects of the catalogue from one configuration. The program builds one
// over its settings and secret stores and keeps it in the agent's environment; a test builds one over
// a stub configuration. Everything made here reads hosts and keys from that configuration only.

#include "llm/Configuration.h"
#include "llm/LanguageModel.h"

#include <memory>
#include <optional>

namespace kv::llm {

class LLM;
struct LocalModel;

class ModelFactory {
public:
    explicit ModelFactory(Configuration configuration);

    const Configuration& configuration() const { return configuration_; }

    // A facade for type run in mode; its status says whether the set-up succeeded.
    std::unique_ptr<LLM> makeLLM(const LanguageModel& type, LanguageModelMode mode) const;
    // A facade for type in the model's own mode.
    std::unique_ptr<LLM> makeLLM(const LanguageModel& type) const;
    // The in-process model record of type with its download location; absent for other models.
    std::optional<LocalModel> localModelInfo(const LanguageModel& type) const;

private:
    Configuration configuration_;
};

} // namespace kv::llm
