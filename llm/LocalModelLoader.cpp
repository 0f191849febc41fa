/*
 * Loads a local model and keeps the resulting context and a running message log behind one mutex.
 * The load reports a failed context through its returned error and other outcomes through status,
 * so a caller must read both. A type absent from the table returns without an error and leaves
 * status as it was.
 */
#include "llm/LocalModelLoader.h"

#include "llm/LocalModels.h"
#include "llm/Log.h"

namespace kv::llm {

std::expected<void, LlamaError> LocalModelLoader::load(const std::map<LanguageModel::Case, LocalModel>& table,
                                                       const LanguageModel& type, ContextKind kind,
                                                       const LlamaOptions& options,
                                                       LocalModelStatus& status) {
    auto it = table.find(type.value());
    if (it == table.end()) {
        printLine("failed to find model " + type.caseName());
        return {};
    }
    auto file = it->second.localFileURL();
    if (!file) {
        status = LocalModelStatus::modelLoadingFailed;
        return {};
    }
    appendToLog("Loading model...\n");
    auto context = LlamaContext::createContext(file->string(), kind, options);
    if (!context)
        return std::unexpected(context.error());
    // Taken only after the model has loaded, so readers of the log are not blocked meanwhile.
    // appendToLog takes the same mutex and must not be called while this lock is held.
    std::lock_guard lock(mutex_);
    context_ = std::move(*context);
    messageLog_ += "Loaded model " + file->filename().string() + "\n";
    status = LocalModelStatus::modelLoaded;
    return {};
}

std::shared_ptr<LlamaContext> LocalModelLoader::context() const {
    std::lock_guard lock(mutex_);
    // The returned copy keeps its context alive if a later load replaces context_.
    return context_;
}

void LocalModelLoader::appendToLog(std::string_view text) {
    std::lock_guard lock(mutex_);
    messageLog_ += text;
}

std::string LocalModelLoader::messageLog() const {
    std::lock_guard lock(mutex_);
    return messageLog_;
}

} // namespace kv::llm
