#pragma once
// What both in-process model kinds share: loading a model's file from the cache folder into a
// LlamaContext, holding that context, and the message log of loading and running it.

#include "llm/LanguageModel.h"
#include "llm/LlamaContext.h"

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kv::llm {

struct LocalModel;
enum class LocalModelStatus;

class LocalModelLoader {
public:
    // Loads the file of type's record in table as a context of kind. A type without a record is
    // logged and leaves everything as it was; a missing cache folder sets status to
    // modelLoadingFailed; success replaces the context and sets status to modelLoaded.
    std::expected<void, LlamaError> load(const std::map<LanguageModel::Case, LocalModel>& table,
                                         const LanguageModel& type, ContextKind kind,
                                         const LlamaOptions& options, LocalModelStatus& status);

    // The loaded context; null before the first successful load.
    std::shared_ptr<LlamaContext> context() const;
    void appendToLog(std::string_view text);
    std::string messageLog() const;

private:
    mutable std::mutex mutex_;
    std::string messageLog_;
    std::shared_ptr<LlamaContext> context_;
};

} // namespace kv::llm
