#pragma once
// The sentence embedding of the local GGUF embedding model (gistSmallV0, 384 dimensions) run
// through llama.cpp: pooled output scaled to unit length, so that Euclidean nearness ranks as
// cosine nearness does. Calls are serialised on the one model context.

#include "agent/Orchestration/SentenceEmbedding.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>

namespace kv::llm {
class LlamaContext;
struct LlamaError;
} // namespace kv::llm

namespace kv::agent {

class GgufSentenceEmbedding final : public SentenceEmbedding {
public:
    // Loads the model file; the model's error when it cannot be loaded.
    static std::expected<std::shared_ptr<GgufSentenceEmbedding>, std::string>
    load(const std::filesystem::path& file);
    // The gistSmallV0 file of the per-user model cache, when it is there.
    static std::optional<std::filesystem::path> cachedModelFile();

    ~GgufSentenceEmbedding() override;
    std::optional<std::vector<double>> vector(std::string_view text) const override;
    std::size_t dimension() const override { return dimension_; }
    std::string name() const override { return "gguf"; }

private:
    explicit GgufSentenceEmbedding(std::unique_ptr<llm::LlamaContext> context);

    mutable std::mutex mutex_;
    std::unique_ptr<llm::LlamaContext> context_;
    std::size_t dimension_ = 0;
};

} // namespace kv::agent
