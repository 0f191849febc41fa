/*
 * Orders texts by the cosine similarity of their vectors to the query's vector and returns the
 * best ones. One overload gets its vectors from sentenceVector text by text, the other from a
 * language model's embedding calls. Both skip vectors whose length differs from the query's,
 * record each text's original position and finish in bestTexts. Both return an empty list when the
 * query cannot be embedded.
 */
#include "agent/Orchestration/ContextRanking.h"

#include "agent/Orchestration/SentenceEmbedding.h"
#include "agent/Utilities/BoWPairedJaccard.h"
#include "llm/LLM.h"
#include "llm/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace kv::agent {

namespace {

// The texts of the ranked records (stable, best first), at most topK of them.
std::vector<std::string> bestTexts(std::vector<RankedCandidate> records, int topK) {
    std::vector<std::string> out;
    // A negative topK is raised to 0 before the cast, which would otherwise turn it into a huge
    // count.
    for (auto& record : rankRecords(std::move(records), std::size_t(std::max(topK, 0))))
        out.push_back(std::move(record.text));
    return out;
}

} // namespace

double cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b) {
    double dot = 0, normA = 0, normB = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    // An empty or all-zero vector has no direction and would divide by zero, so it gets the lowest
    // cosine value. For comparison, (1,0) and (1,1) score 1 / (1 × 1.414), about 0.707.
    if (normA == 0 || normB == 0)
        return -1;
    return dot / (std::sqrt(normA) * std::sqrt(normB));
}

std::vector<std::string> rankContexts(const std::vector<std::string>& texts, std::string_view query,
                                      int topK) {
    const auto queryVector = sentenceVector(query);
    if (!queryVector)
        return {};
    std::vector<RankedCandidate> records;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto vector = sentenceVector(texts[i]);
        // Skipped texts are not replaced, so the result can hold fewer than topK texts.
        if (!vector || vector->size() != queryVector->size())
            continue;
        const double score = cosineSimilarity(*queryVector, *vector);
        // NaN compares false with everything and would upset the sorting, so it is scored as -1.
        records.push_back({texts[i], {std::isnan(score) ? -1.0 : score, 0.0}, i});
    }
    return bestTexts(std::move(records), topK);
}

std::vector<std::string> rankContexts(const std::vector<std::string>& texts, std::string_view query, int topK,
                                      llm::LLM* llm) {
    // Owns the fallback model until the function returns; a model passed in stays the caller's.
    std::unique_ptr<llm::LLM> own;
    if (!llm) {
        own = std::make_unique<llm::LLM>(llm::LanguageModel::Case::gistSmallV0,
                                         llm::LanguageModelMode::embeddings, llm::Configuration());
        own->setType(llm::LanguageModel::Case::gistSmallV0);
        llm = own.get();
    }
    auto printError = [](const llm::EmbeddingError& error) {
        llm::printLine("Error occurred: " + llm::description(error));
    };
    auto queryVector = llm->embedding(std::string(query));
    if (!queryVector) {
        printError(queryVector.error());
        return {};
    }
    // All texts go in one call, so a failure here loses the whole ranking rather than one text.
    // Vectors are matched to texts by position.
    auto vectors = llm->embeddings(texts);
    if (!vectors) {
        printError(vectors.error());
        return {};
    }
    std::vector<RankedCandidate> records;
    for (std::size_t i = 0; i < vectors->size() && i < texts.size(); ++i) {
        const auto& vector = (*vectors)[i];
        if (vector.size() != queryVector->size())
            continue;
        float dot = 0, normA = 0, normB = 0;
        for (std::size_t d = 0; d < vector.size(); ++d) {
            dot += (*queryVector)[d] * vector[d];
            normA += (*queryVector)[d] * (*queryVector)[d];
            normB += vector[d] * vector[d];
        }
        normA = std::sqrt(normA);
        normB = std::sqrt(normB);
        float score = 0;
        // A near-zero norm scores 0 here, not -1 as in cosineSimilarity, and so ranks above texts
        // pointing away from the query. The clamp removes float rounding that could push the ratio
        // just past 1.
        if (normA > 1e-11f && normB > 1e-11f)
            score = std::clamp(dot / (normA * normB), -1.0f, 1.0f);
        records.push_back({texts[i], {double(score), 0.0}, i});
    }
    return bestTexts(std::move(records), topK);
}

} // namespace kv::agent
