#pragma once
// A small in-memory retrieval index: titled documents, one sentence vector per title, and a
// nearest-neighbour index over those vectors. An owner fills it once, in the background
// (startIndexing), and waits for that before each search. Every field sits behind the index's
// mutex, so searches may run on any thread while indexing writes; the embedding of a title or a
// query runs outside the lock.

#include "agent/Orchestration/ChunkVectorCache.h"
#include "agent/Orchestration/NearestIndex.h"
#include "agent/Orchestration/SentenceEmbedding.h"
#include "platform/core/WorkQueue.h"

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

class RAG {
public:
    struct Document {
        std::string title;
        std::string content;
        friend bool operator==(const Document&, const Document&) = default;
        friend auto operator<=>(const Document&, const Document&) = default;
    };

    RAG() = default;
    // Waits for the indexing task.
    ~RAG();
    RAG(const RAG&) = delete;
    RAG& operator=(const RAG&) = delete;

    // Embeds the title of every document that has a title and a content and builds the index over
    // them, on the calling thread. Runs once per index. Without a model it prints "embedding
    // failed" and leaves the index stalled, as it does when no title could be embedded.
    void index(const std::vector<Document>& documents);
    // Runs index(documents) on the index's own work queue and keeps it as the indexing task.
    void startIndexing(std::vector<Document> documents);
    // The indexing task, when one was started.
    std::optional<std::shared_future<void>> indexingTask() const;
    // Waits until the indexing task (when there is one) has finished.
    void waitForIndexing() const;

    // The k documents nearest to the query, nearest first; all documents in stored order when there
    // are fewer than k. None (after a system-log line) when there is no index or model yet, the
    // query has no vector, or the index gives no usable answer.
    std::optional<std::vector<Document>> search(std::string_view query, int k) const;
    // search for k >= 1; empty for k <= 0 or when the search gives nothing.
    std::vector<Document> retrieve(std::string_view query, int k) const;

    std::vector<Document> documents() const;
    std::size_t documentCount() const;
    std::optional<std::size_t> dimension() const;
    bool beingInitialized() const;
    bool hasIndex() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<float>> embeddings_;
    std::optional<std::size_t> dimension_;
    std::vector<Document> documents_;
    std::shared_ptr<const NearestIndex> indexing_;
    std::shared_ptr<const SentenceEmbedding> sentenceEmbedding_;
    bool beingInitialized_ = false;
    std::optional<std::shared_future<void>> indexingTask_;
    // Last: its thread is joined (after the destructor's wait) before the fields the task writes go.
    std::unique_ptr<platform::WorkQueue> indexer_;
};

// Where the chunk vectors of a file's text are kept between calls.
struct ChunkVectorSource {
    ChunkVectorCache& cache;
    ChunkVectorCache::FileStamp file;
};

// The k chunks of text nearest to query (chunks of splitText with size 1000), nearest first; the
// index is made afresh for the call, the chunk vectors too unless a source keeps them. None when
// there is no model ("embedding failed"), no chunk or query vector, or no usable answer.
std::optional<std::vector<std::string>>
relevantChunks(std::string_view query, std::string_view text, int k,
               const std::optional<ChunkVectorSource>& source = std::nullopt);

} // namespace kv::agent
