/*
 * Ranks chunks of context text by their distance to one query and prints the nearest. The
 * constructor fetches the embedding model and the query's vector once; add compares each chunk
 * with that vector, and process sends contexts through add before printing topK_. Without a model
 * add returns at once, so process gives empty text.
 */
#include "agent/Orchestration/WorkingMemory.h"

#include "agent/Orchestration/SplitText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

namespace kv::agent {

namespace {

// The root locale keeps the result independent of the user's language: "file" becomes "FILE" even
// under Turkish rules.
std::string upperCased(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// Indexes b by a's length, so the caller must first make sure both lengths match.
float euclideanDistance(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

} // namespace

WorkingMemory::WorkingMemory(const std::string& query) {
    sentenceEmbedding_ = SentenceEmbedding::english();
    if (!sentenceEmbedding_)
        return;
    if (auto vector = sentenceEmbedding_->vector(query))
        queryVector_ = toFloats(*vector);
}

void WorkingMemory::add(const std::string& content, const std::optional<std::string>& source) {
    if (!sentenceEmbedding_)
        return;
    for (auto& chunk : splitText(content, chunk_size, chunk_overlap)) {
        auto vector = sentenceEmbedding_->vector(chunk);
        if (!vector)
            continue;
        // Recorded before the length check and before the chunk is moved from, so segments_ also
        // holds unscored and later evicted chunks.
        segments_.push_back(chunk);
        const std::vector<float> floats = toFloats(*vector);
        if (!dimension_)
            dimension_ = floats.size();
        if (floats.size() != queryVector_.size())
            continue;
        MemorySegment segment{std::move(chunk), source, euclideanDistance(floats, queryVector_)};
        // After the last segment that is not farther: equal distances keep their arrival order.
        auto place = std::upper_bound(
            topK_.begin(), topK_.end(), segment.relevance,
            [](float relevance, const MemorySegment& kept) { return relevance < kept.relevance; });
        topK_.insert(place, std::move(segment));
        // The list is already sorted, so cutting its tail drops the farthest segment.
        if (topK_.size() > K)
            topK_.resize(K);
    }
}

std::string WorkingMemory::process(const std::vector<AgentContext>& contexts) {
    for (const auto& context : contexts)
        add(context.content, caseName(context.type));
    std::string out;
    for (std::size_t i = 0; i < topK_.size(); ++i) {
        if (i)
            out += '\n';
        out += upperCased(topK_[i].source.value_or("")) + ": " + topK_[i].content;
    }
    return out;
}

} // namespace kv::agent
