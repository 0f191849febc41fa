#pragma once
// A store for one query that cuts context texts into chunks, measures each chunk's distance to the
// query in sentence-embedding space and keeps the K nearest, nearest first (equal distances in the
// order they were added). Without a model it keeps nothing.

#include "agent/Orchestration/AgentContext.h"
#include "agent/Orchestration/SentenceEmbedding.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

// One kept chunk: its text, where it came from, and its Euclidean distance to the query (smaller
// is nearer).
struct MemorySegment {
    std::string content;
    std::optional<std::string> source;
    float relevance = 0;
    friend bool operator==(const MemorySegment&, const MemorySegment&) = default;
};

class WorkingMemory {
public:
    static constexpr int chunk_size = 1000;
    static constexpr int chunk_overlap = 0;
    static constexpr std::size_t K = 50;

    explicit WorkingMemory(const std::string& query);

    // Chunks the text and scores every chunk that gets a vector of the query's length.
    void add(const std::string& content, const std::optional<std::string>& source);
    // Adds each context (its source the printed name of its type) and gives the kept segments as
    // lines "SOURCE: content", nearest first.
    std::string process(const std::vector<AgentContext>& contexts);

    const std::vector<std::string>& segments() const { return segments_; }
    const std::vector<MemorySegment>& topK() const { return topK_; }
    std::optional<std::size_t> dimension() const { return dimension_; }
    const std::vector<float>& queryVector() const { return queryVector_; }

private:
    std::shared_ptr<const SentenceEmbedding> sentenceEmbedding_;
    std::vector<std::string> segments_;
    std::optional<std::size_t> dimension_;
    std::vector<MemorySegment> topK_;
    std::vector<float> queryVector_;
};

} // namespace kv::agent
