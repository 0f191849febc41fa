#pragma once
// The English sentence embedding that retrieval, ranking and working memory measure nearness with:
// a text in, one vector out (or none). Which model serves is chosen once per process from the
// environment variable KV_AGENT_SENTENCEEMBEDDING ("gguf", "hashing" or "none"; unset: the GGUF
// model when its file is in the model cache, else hashing) and logged. english() may give none,
// and every caller then takes its "no model" path.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

class SentenceEmbedding {
public:
    virtual ~SentenceEmbedding() = default;

    // The text's vector; none for an empty text or when the model fails. Safe to call from several
    // threads at once.
    virtual std::optional<std::vector<double>> vector(std::string_view text) const = 0;
    virtual std::size_t dimension() const = 0;
    // What serves ("hashing", "gguf"), for log lines.
    virtual std::string name() const = 0;

    // The process's English model, or none.
    static std::shared_ptr<const SentenceEmbedding> english();
};

enum class SentenceEmbeddingKind { gguf, hashing, none };
// The kind the environment variable names (none for an unknown text).
std::optional<SentenceEmbeddingKind> sentenceEmbeddingKind(std::string_view text);

// The double vector of a text from the English model: none (after a console line) when there is
// no model, the text is empty, or the model gives no vector.
std::optional<std::vector<double>> sentenceVector(std::string_view text);

// The vector as 32-bit floats.
std::vector<float> toFloats(const std::vector<double>& vector);

} // namespace kv::agent

namespace kv::agent {

// Puts another model (or none) in the place of the process's English model while it lives; for
// tests and tools that must not depend on the environment. Scopes nest.
class ScopedEnglishEmbedding {
public:
    explicit ScopedEnglishEmbedding(std::shared_ptr<const SentenceEmbedding> embedding);
    ~ScopedEnglishEmbedding();
    ScopedEnglishEmbedding(const ScopedEnglishEmbedding&) = delete;
    ScopedEnglishEmbedding& operator=(const ScopedEnglishEmbedding&) = delete;

private:
    std::optional<std::shared_ptr<const SentenceEmbedding>> previous_;
};

} // namespace kv::agent
