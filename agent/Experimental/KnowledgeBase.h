#pragma once
// The graph-search agent's knowledge folder: six JSON files of string keys, read and written whole.
//
//   lifelong_learning_knowledge_base.json    task search query -> reflection on the task
//   subtask_experience_knowledge_base.json   subtask key -> summary of how the subtask was done
//   embeddings.json                          embedded text -> its vector
//   formulate_query.json, llm_rag_knowledge.json, perplexica_rag_knowledge.json
//                                            instruction -> search query / knowledge / search result
//
// Every table reads as empty when its file is missing or is not an object of the expected values.
// A damaged vector file is moved aside ("embeddings.json.bad-<seconds>") rather than read as empty
// for ever. Writes go to a temporary file renamed over the old one, and every read-modify-write of
// a folder holds that folder's lock (one per folder in the process), so that concurrent updates of
// one file lose nothing.

#include "agent/Experimental/VectorFileCache.h"
#include "platform/core/Cancellation.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::agent {

namespace knowledgeFiles {
inline constexpr const char* lifelong = "lifelong_learning_knowledge_base.json";
inline constexpr const char* subtaskExperience = "subtask_experience_knowledge_base.json";
inline constexpr const char* embeddings = "embeddings.json";
inline constexpr const char* formulateQuery = "formulate_query.json";
inline constexpr const char* llmKnowledge = "llm_rag_knowledge.json";
inline constexpr const char* perplexicaKnowledge = "perplexica_rag_knowledge.json";
} // namespace knowledgeFiles

using StringTable = std::map<std::string, std::string>;
// A text's embedding vector, or why there is none.
using EmbedFunction = std::function<std::expected<std::vector<float>, std::string>(const std::string& text)>;
using ConsoleFunction = std::function<void(std::string_view line)>;

// The pair a similarity lookup gives: the best key other than the query and its value.
struct SimilarEntry {
    std::string key;
    std::string value;
    friend bool operator==(const SimilarEntry&, const SimilarEntry&) = default;
};

class KnowledgeBase {
public:
    // folder: the knowledge folder itself (created on first write); none when the cache folder
    // is unknown, in which case every table reads as empty and nothing is written.
    explicit KnowledgeBase(std::optional<std::filesystem::path> folder, ConsoleFunction console = {});

    const std::optional<std::filesystem::path>& folder() const { return folder_; }

    StringTable readTable(std::string_view file) const;
    // Reloads the table under the folder's lock, lets change edit it and writes it back; false
    // (and nothing written) when there is no folder or the write fails.
    bool updateTable(std::string_view file, const std::function<void(StringTable&)>& change) const;
    // The stored vectors; a file that is not an object of number arrays is moved aside and read
    // as empty.
    VectorTable readVectors() const;
    // Stores the vectors under their texts (other entries stay).
    bool storeVectors(const VectorTable& vectors) const;

    // The entry of the table most similar to the query (ties keep the table's order), skipping the
    // query's own entry once; ("None", "None") when there is none or an embedding fails, two empty
    // texts when cancelled. The query's vector is kept in the vector file (a stored vector whose
    // length differs from a fresh one is replaced); the keys' vectors are not stored.
    SimilarEntry mostSimilar(std::string_view tableFile, const std::string& query, const EmbedFunction& embed,
                             const platform::CancellationToken& cancellation) const;

private:
    void print(std::string_view line) const;
    std::mutex& folderLock() const;
    std::optional<std::string> readFile(std::string_view file) const;
    bool writeFile(std::string_view file, const std::string& text) const;
    // The whole vector file; the folder's lock is held.
    bool writeVectors(const VectorTable& table) const;

    std::optional<std::filesystem::path> folder_;
    ConsoleFunction console_;
};

// The knowledge folder named by directory (a relative path such as "Orvane/kb") inside the cache
// folder; none when there is no cache folder or directory would leave it.
std::optional<std::filesystem::path>
knowledgeFolder(const std::optional<std::filesystem::path>& cacheDirectory, std::string_view directory);

} // namespace kv::agent
