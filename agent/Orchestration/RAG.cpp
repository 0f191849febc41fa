/*
 * Turns titles or chunks of text into sentence vectors and finds those nearest to a query. A RAG
 * keeps its documents and index for many searches, while relevantChunks builds an index for one
 * call; both go through buildIndex and nearestItems. An item's number in the index is its position
 * in the list of documents or chunks, so vectors and texts must be kept in step. A finished index
 * is never changed, which lets search take a pointer to it under the lock and compute outside.
 */
#include "agent/Orchestration/RAG.h"

#include "agent/Orchestration/SplitText.h"
#include "llm/Log.h"

#include <algorithm>
#include <cstdio>

namespace kv::agent {

namespace {

// The index over vectors of one length, items in list order; failures of adding are ignored,
// leaving a later query to fail.
std::shared_ptr<const NearestIndex> buildIndex(const std::vector<std::vector<float>>& vectors,
                                               std::size_t dimension) {
    // build comes last, as a built index takes no more items.
    auto index = std::make_shared<NearestIndex>(dimension);
    for (std::size_t i = 0; i < vectors.size(); ++i)
        (void)index->add_item(int(i), vectors[i]);
    (void)index->build(1);
    return index;
}

// The item numbers nearest to the query vector, checked against the item count; none after the
// system-log line of the failure.
std::optional<std::vector<int>> nearestItems(const NearestIndex& index, const std::vector<float>& query,
                                             int k, std::size_t itemCount) {
    std::vector<int> items;
    std::vector<float> distances;
    // A negative k becomes 0 before the conversion, which would otherwise make it a huge count.
    if (!index.get_nns_by_vector(query, std::size_t(std::max(k, 0)), -1, &items, &distances)) {
        llm::systemLog("RAG: Cannot get nearest neighbors");
        return std::nullopt;
    }
    // Emptiness is tested first, since max_element of an empty list must not be dereferenced. One
    // number too high discards the whole answer: with 3 documents the highest allowed is 2.
    if (items.empty() || std::size_t(*std::max_element(items.begin(), items.end())) >= itemCount) {
        llm::systemLog("RAG: index out of range");
        return std::nullopt;
    }
    return items;
}

} // namespace

// The posted task writes through a plain this pointer, so no field may go before it has ended.
RAG::~RAG() {
    waitForIndexing();
}

// The lock is taken in short stretches, so readers are not held up while a title is embedded. The
// early returns leave beingInitialized_ true; only a built index clears it.
void RAG::index(const std::vector<Document>& documents) {
    {
        std::lock_guard lock(mutex_);
        beingInitialized_ = true;
    }
    auto model = SentenceEmbedding::english();
    if (!model) {
        llm::printLine("embedding failed");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Kept for search, so that queries and titles are embedded by the same model.
        sentenceEmbedding_ = model;
        documents_.clear();
    }
    for (const auto& document : documents) {
        if (document.title.empty() || document.content.empty())
            continue;
        auto vector = model->vector(document.title);
        if (!vector)
            continue;
        // Vector and document go in under one lock, and a skipped document adds neither: if the
        // first of three is skipped, the second becomes item 0.
        std::lock_guard lock(mutex_);
        embeddings_.push_back(toFloats(*vector));
        documents_.push_back(document);
        if (!dimension_)
            dimension_ = vector->size();
    }
    std::lock_guard lock(mutex_);
    // Still unset when no title got a vector.
    if (!dimension_)
        return;
    indexing_ = buildIndex(embeddings_, *dimension_);
    beingInitialized_ = false;
}

void RAG::startIndexing(std::vector<Document> documents) {
    auto done = std::make_shared<std::promise<void>>();
    std::lock_guard lock(mutex_);
    // Set before the task is posted, so a waiter that comes after this call always finds a task to
    // wait for.
    indexingTask_ = done->get_future().share();
    if (!indexer_)
        indexer_ =
            std::make_unique<platform::WorkQueue>(platform::WorkQueue::Options{.name = "kv-rag-index"});
    indexer_->post([this, done, documents = std::move(documents)](const platform::CancellationToken&) {
        // Both paths settle the promise, so waiters wake even if index throws; wait() does not
        // rethrow, get() would.
        try {
            index(documents);
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
}

std::optional<std::shared_future<void>> RAG::indexingTask() const {
    std::lock_guard lock(mutex_);
    return indexingTask_;
}

void RAG::waitForIndexing() const {
    // Waits on a copy of the future with the mutex released; index needs that mutex to finish.
    if (auto task = indexingTask())
        task->wait();
}

std::optional<std::vector<RAG::Document>> RAG::search(std::string_view query, int k) const {
    std::shared_ptr<const NearestIndex> index;
    std::shared_ptr<const SentenceEmbedding> model;
    std::vector<Document> documents;
    {
        std::lock_guard lock(mutex_);
        // Comes before the index check, so it needs neither index nor model: before any indexing,
        // k = 1 gives an empty list, not none. With 3 documents, k = 5 ends here and k = 3 is
        // ranked.
        if (documents_.size() < std::size_t(std::max(k, 0)))
            return documents_;
        index = indexing_;
        model = sentenceEmbedding_;
        // Copied together with the index, so that item numbers fit this list.
        documents = documents_;
    }
    if (!index) {
        llm::systemLog("RAG: indexing not ready");
        return std::nullopt;
    }
    if (!model) {
        llm::systemLog("RAG: something wrong here. sentenceEmbedding not ready.");
        return std::nullopt;
    }
    auto vector = model->vector(query);
    if (!vector) {
        llm::systemLog("RAG: get embedding for title failed: " + std::string(query));
        return std::nullopt;
    }
    auto items = nearestItems(*index, toFloats(*vector), k, documents.size());
    if (!items)
        return std::nullopt;
    std::vector<Document> out;
    for (int item : *items)
        out.push_back(documents[std::size_t(item)]);
    return out;
}

std::vector<RAG::Document> RAG::retrieve(std::string_view query, int k) const {
    // Keeps search from logging a failure when nothing was asked for.
    if (k <= 0)
        return {};
    return search(query, k).value_or(std::vector<Document>{});
}

std::vector<RAG::Document> RAG::documents() const {
    std::lock_guard lock(mutex_);
    return documents_;
}

std::size_t RAG::documentCount() const {
    std::lock_guard lock(mutex_);
    return documents_.size();
}

std::optional<std::size_t> RAG::dimension() const {
    std::lock_guard lock(mutex_);
    return dimension_;
}

bool RAG::beingInitialized() const {
    std::lock_guard lock(mutex_);
    return beingInitialized_;
}

bool RAG::hasIndex() const {
    std::lock_guard lock(mutex_);
    return indexing_ != nullptr;
}

std::optional<std::vector<std::string>> relevantChunks(std::string_view query, std::string_view text, int k,
                                                       const std::optional<ChunkVectorSource>& source) {
    auto model = SentenceEmbedding::english();
    if (!model) {
        llm::printLine("embedding failed");
        return std::nullopt;
    }
    std::vector<std::vector<float>> vectors;
    std::vector<std::string> kept;
    // Part of the cache key, for example "hashing/512", so one model's vectors are not used for
    // another.
    const std::string modelName = model->name() + "/" + std::to_string(model->dimension());
    for (auto& chunk : splitText(text, 1000, 0)) {
        std::optional<std::vector<double>> vector;
        if (source)
            vector = source->cache.find(source->file, modelName, chunk);
        if (!vector) {
            vector = model->vector(chunk);
            if (vector && source)
                source->cache.store(source->file, modelName, chunk, *vector);
        }
        // Dropped from both lists, and not cached, so a later call tries it again.
        if (!vector)
            continue;
        vectors.push_back(toFloats(*vector));
        kept.push_back(std::move(chunk));
    }
    // Must precede vectors.front() below.
    if (kept.empty()) {
        llm::systemLog("No dimension");
        return std::nullopt;
    }
    auto index = buildIndex(vectors, vectors.front().size());
    auto queryVector = model->vector(query);
    if (!queryVector) {
        llm::systemLog("RAG: get embedding for title failed: " + std::string(query));
        return std::nullopt;
    }
    auto items = nearestItems(*index, toFloats(*queryVector), k, kept.size());
    if (!items)
        return std::nullopt;
    std::vector<std::string> out;
    for (int item : *items)
        if (item >= 0)
            out.push_back(kept[std::size_t(item)]);
    return out;
}

} // namespace kv::agent
