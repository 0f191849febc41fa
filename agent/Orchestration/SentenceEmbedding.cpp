/*
 * Chooses the embedding model of the process and turns texts into vectors with it.
 * sentenceVector() asks english() for the model, which returns a living override first and
 * otherwise the choice made from the environment. That choice is made once and kept, while
 * overrides come and go under choiceMutex. A null model is a valid result of either path and means
 * that no embedding serves.
 */
#include "agent/Orchestration/SentenceEmbedding.h"

#include "agent/Orchestration/GgufSentenceEmbedding.h"
#include "agent/Orchestration/HashingSentenceEmbedding.h"
#include "llm/Log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kv::agent {

namespace {

std::mutex choiceMutex;
// The override of a ScopedEnglishEmbedding, when one lives.
std::optional<std::shared_ptr<const SentenceEmbedding>> overrideChoice;

std::shared_ptr<const SentenceEmbedding> chooseFromEnvironment() {
    const char* named = std::getenv("KV_AGENT_SENTENCEEMBEDDING");
    std::optional<SentenceEmbeddingKind> kind;
    // A variable set to the empty text counts as unset.
    if (named && *named) {
        kind = sentenceEmbeddingKind(named);
        if (!kind)
            llm::systemLog(std::string("Sentence embedding: unknown choice \"") + named +
                           "\", using hashing");
    }
    std::shared_ptr<const SentenceEmbedding> chosen;
    if (kind == SentenceEmbeddingKind::none) {
        llm::systemLog("Sentence embedding: none");
        return nullptr;
    }
    if (!kind || kind == SentenceEmbeddingKind::gguf) {
        // A missing file is logged only when gguf was asked for by name. Without a file or after a
        // failed load chosen stays null, and hashing takes over below.
        if (auto file = GgufSentenceEmbedding::cachedModelFile()) {
            auto loaded = GgufSentenceEmbedding::load(*file);
            if (loaded)
                chosen = *loaded;
            else
                llm::systemLog("Sentence embedding: the GGUF model did not load: " + loaded.error());
        } else if (kind) {
            llm::systemLog("Sentence embedding: no GGUF model file in the model cache");
        }
    }
    if (!chosen)
        chosen = std::make_shared<HashingSentenceEmbedding>();
    llm::systemLog("Sentence embedding: " + chosen->name() + ", " + std::to_string(chosen->dimension()) +
                   " dimensions");
    return chosen;
}

} // namespace

std::optional<SentenceEmbeddingKind> sentenceEmbeddingKind(std::string_view text) {
    if (text == "gguf")
        return SentenceEmbeddingKind::gguf;
    if (text == "hashing")
        return SentenceEmbeddingKind::hashing;
    if (text == "none")
        return SentenceEmbeddingKind::none;
    return std::nullopt;
}

std::shared_ptr<const SentenceEmbedding> SentenceEmbedding::english() {
    {
        std::lock_guard lock(choiceMutex);
        // An engaged optional holding null is an override to no model, so the optional is tested
        // and not the pointer.
        if (overrideChoice)
            return *overrideChoice;
    }
    // The first call that finds no override runs this, outside the lock, so loading a model does
    // not block choiceMutex.
    static const std::shared_ptr<const SentenceEmbedding> process = chooseFromEnvironment();
    return process;
}

ScopedEnglishEmbedding::ScopedEnglishEmbedding(std::shared_ptr<const SentenceEmbedding> embedding) {
    std::lock_guard lock(choiceMutex);
    previous_ = overrideChoice;
    overrideChoice = std::move(embedding);
}

// Scopes must end in reverse order of creation: if the outer one ended first, the inner one would
// later put the outer model back for good.
ScopedEnglishEmbedding::~ScopedEnglishEmbedding() {
    std::lock_guard lock(choiceMutex);
    overrideChoice = previous_;
}

std::optional<std::vector<double>> sentenceVector(std::string_view text) {
    auto model = SentenceEmbedding::english();
    if (!model) {
        llm::printLine("Failed to initialize word embedding model");
        return std::nullopt;
    }
    if (text.empty()) {
        llm::printLine("Context is empty");
        return std::nullopt;
    }
    auto vector = model->vector(text);
    if (!vector) {
        llm::printLine("Failed to create vector for context: " + std::string(text));
        return std::nullopt;
    }
    return vector;
}

std::vector<float> toFloats(const std::vector<double>& vector) {
    return std::vector<float>(vector.begin(), vector.end());
}

} // namespace kv::agent
