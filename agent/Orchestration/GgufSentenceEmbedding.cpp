/*
 * Turns text into unit-length vectors with a local model. load creates the context, and the
 * constructor embeds one probe word to learn the dimension, which then stays fixed and is checked
 * against each later output. vector holds the mutex only for the model call; the checks and
 * scaling use the call's own result.
 */
#include "agent/Orchestration/GgufSentenceEmbedding.h"

#include "llm/LlamaContext.h"
#include "llm/LocalModels.h"

#include <cmath>

namespace kv::agent {

std::expected<std::shared_ptr<GgufSentenceEmbedding>, std::string>
GgufSentenceEmbedding::load(const std::filesystem::path& file) {
    auto context = llm::LlamaContext::createContext(file.string(), llm::ContextKind::embeddings);
    if (!context)
        return std::unexpected(context.error().description());
    auto embedding = std::shared_ptr<GgufSentenceEmbedding>(new GgufSentenceEmbedding(std::move(*context)));
    // Zero means the probe failed, so an object handed out by load has a usable dimension.
    if (embedding->dimension_ == 0)
        return std::unexpected("the model gives no pooled embedding");
    return embedding;
}

std::optional<std::filesystem::path> GgufSentenceEmbedding::cachedModelFile() {
    const auto& table = llm::localEmbeddingModels();
    auto record = table.find(llm::LanguageModel::Case::gistSmallV0);
    if (record == table.end())
        return std::nullopt;
    auto file = record->second.localFileURL();
    std::error_code error;
    // With the error_code overload, a failing file check counts as no file instead of throwing.
    if (!file || !std::filesystem::is_regular_file(*file, error))
        return std::nullopt;
    return file;
}

GgufSentenceEmbedding::GgufSentenceEmbedding(std::unique_ptr<llm::LlamaContext> context)
    : context_(std::move(context)) {
    if (auto probe = context_->embeddings("dimension", true))
        dimension_ = probe->size();
}

// Defined here because deleting through the unique_ptr needs the full LlamaContext type, which the
// header only declares.
GgufSentenceEmbedding::~GgufSentenceEmbedding() = default;

std::optional<std::vector<double>> GgufSentenceEmbedding::vector(std::string_view text) const {
    if (text.empty())
        return std::nullopt;
    std::expected<std::vector<float>, llm::LlamaError> pooled;
    {
        std::lock_guard lock(mutex_);
        pooled = context_->embeddings(std::string(text), true);
    }
    if (!pooled || pooled->empty() || pooled->size() != dimension_)
        return std::nullopt;
    double norm = 0;
    for (float v : *pooled)
        norm += double(v) * v;
    // Written as a negation so that NaN is refused too. For (3, 4) the sum is 25, the root 5 and
    // the result (0.6, 0.8).
    if (!(norm > 0) || !std::isfinite(norm))
        return std::nullopt;
    norm = std::sqrt(norm);
    std::vector<double> out;
    out.reserve(pooled->size());
    for (float v : *pooled)
        out.push_back(double(v) / norm);
    return out;
}

} // namespace kv::agent
