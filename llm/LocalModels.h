#pragma once
// The in-process GGUF models: their records, the per-user cache folder their files are expected in,
// and the two model objects that load a file into a LlamaContext and run it. Files are never
// downloaded here; a missing file is reported as notDownloaded.

#include "llm/Configuration.h"
#include "llm/LLMError.h"
#include "llm/LanguageModel.h"
#include "llm/LlamaContext.h"
#include "llm/LocalModelLoader.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::llm {

struct LocalModel {
    std::string id; // random, made when the table is built
    std::optional<LanguageModel> type;
    std::string name;
    std::string url; // download location: the setting "llm.localModels.<case>.url" (filled by
                     // LocalLLM::modelInfo), empty when unset
    std::string filename;
    std::optional<std::string> status;

    std::optional<std::filesystem::path> localFileURL() const;
};
using LocalEmbeddingModel = LocalModel;

// <user cache folder>/<application id>, created when missing; absent when it cannot be made.
// The application id is KV_APPLICATION_ID, else "com.kevolta.KevoltaNote".
std::optional<std::filesystem::path> modelCacheDirectory();

const std::map<LanguageModel::Case, LocalModel>& localModels();
const std::map<LanguageModel::Case, LocalEmbeddingModel>& localEmbeddingModels();

enum class LocalModelStatus {
    notDownloaded,
    downloading,
    downloaded,
    modelTypeNotFound,
    modelLoadingFailed,
    modelLoaded
};

class LocalLLM {
public:
    using Status = LocalModelStatus;

    static bool doesModelFileExist(const LanguageModel& type);
    // The record of type with its download location from configuration.
    static std::optional<LocalModel> modelInfo(const LanguageModel& type, const Configuration& configuration);

    std::expected<void, LlamaError> loadModel();
    // One whole completion; completions on one model never interleave.
    LLMResult<std::string> complete(const std::string& text,
                                    const std::function<void(const std::string&)>& onPiece = {});

    LanguageModel type = LanguageModel::Case::gemma2bIT;
    Status status = Status::notDownloaded;
    LlamaOptions llamaOptions; // for the next loadModel()
    std::string messageLog() const;
    bool hasContext() const;

    static constexpr double NS_PER_S = 1e9;

private:
    std::mutex completionMutex_;
    LocalModelLoader loader_;
};

class LocalEmbedding {
public:
    using Status = LocalModelStatus;

    // Sets itself up for gistSmallV0, loading it with options when its file is there.
    explicit LocalEmbedding(LlamaOptions options = {});

    static bool doesModelFileExist(const LanguageModel& type);
    Status setType(const LanguageModel& type);
    std::expected<void, LlamaError> loadModel();
    // An empty vector when no model is loaded.
    std::expected<std::vector<float>, LlamaError> embedding(const std::string& text, bool normalize,
                                                            bool verbose);

    LanguageModel type = LanguageModel::Case::gistSmallV0;
    Status status = Status::notDownloaded;
    LlamaOptions llamaOptions; // for the next loadModel()
    std::string messageLog() const;

private:
    LocalModelLoader loader_;
};

// Shortest decimal text that reads back as the same double.
std::string shortestDecimal(double value);

} // namespace kv::llm
