/*
 * Keeps string tables and embedding vectors as JSON files in one folder, and picks the table entry
 * whose key is nearest to a query by vector similarity. updateTable and storeVectors hold the
 * folder's lock around read, change and write; readTable, readVectors and writeVectors take no
 * lock themselves, so they can run inside it. mostSimilar joins these parts: it finds or makes the
 * query's vector, stores it, scores the keys against it and passes over the query's own entry.
 */
#include "agent/Experimental/KnowledgeBase.h"

#include "agent/Experimental/VectorFileCache.h"
#include "llm/LLM.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>

namespace kv::agent {

namespace fs = std::filesystem;

namespace {

std::string trimmedText(std::string text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Invalid UTF-8 in a string is replaced instead of making dump throw, so one bad byte does not
// stop a whole table from being written.
std::string pretty(const nlohmann::ordered_json& json) {
    return json.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

// All or nothing: one value that is not an array, or one element that is not a number, gives no
// table. An empty object gives an empty table instead, and readVectors needs that difference to
// tell a damaged file from one without entries.
std::optional<VectorTable> vectorsFromJson(const nlohmann::json& json) {
    if (!json.is_object())
        return std::nullopt;
    VectorTable table;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_array())
            return std::nullopt;
        std::vector<float> vector;
        vector.reserve(value.size());
        for (const auto& number : value) {
            if (!number.is_number())
                return std::nullopt;
            vector.push_back(number.get<float>());
        }
        table.emplace(key, std::move(vector));
    }
    return table;
}

// Cosine similarity of two vectors of one length; lowest for anything that is not a number.
double similarity(const std::vector<float>& a, const std::vector<float>& b) {
    const float s = llm::LLM::vectorSimilarity(a, b);
    // NaN compares false with every number, which would break the strict ordering that the sort in
    // mostSimilar requires; minus infinity puts such an entry last.
    return std::isnan(s) ? -std::numeric_limits<double>::infinity() : double(s);
}

} // namespace

std::optional<fs::path> knowledgeFolder(const std::optional<fs::path>& cacheDirectory,
                                        std::string_view directory) {
    if (!cacheDirectory)
        return std::nullopt;
    const fs::path relative(directory);
    // Joining an absolute path with / would discard the cache folder, so it is refused before the
    // join.
    if (relative.empty() || relative.is_absolute())
        return std::nullopt;
    // Whole components are compared: "a/../b" is refused, while a name such as "a..b" passes.
    for (const auto& part : relative)
        if (part == ".." || part == ".")
            return std::nullopt;
    return *cacheDirectory / relative;
}

KnowledgeBase::KnowledgeBase(std::optional<fs::path> folder, ConsoleFunction console)
    : folder_(std::move(folder)), console_(std::move(console)) {}

void KnowledgeBase::print(std::string_view line) const {
    if (console_) {
        console_(line);
    } else {
        // A string_view need not end in a null character, so the line is written by its length.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
}

// The locks sit in a static map keyed by path, so separate KnowledgeBase objects on one folder
// share a mutex. The path is normalised as text: "x/./kb" and "x/kb" get the same one.
// registryMutex covers just the map; entries are not erased, so the reference stays valid after it
// is released. The mutex is not recursive, so its holder must not call a method that takes it
// again.
std::mutex& KnowledgeBase::folderLock() const {
    static std::mutex registryMutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(registryMutex);
    auto& slot = locks[folder_ ? folder_->lexically_normal().string() : std::string()];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

std::optional<std::string> KnowledgeBase::readFile(std::string_view file) const {
    if (!folder_)
        return std::nullopt;
    std::ifstream in(*folder_ / file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return trimmedText(text.str());
}

bool KnowledgeBase::writeFile(std::string_view file, const std::string& text) const {
    if (!folder_)
        return false;
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    fs::create_directories(*folder_, ec);
    const fs::path target = *folder_ / file;
    fs::path temp = target;
    // The process id keeps names apart between processes, the counter between threads. The
    // temporary file lies beside the target, so the rename stays within one file system and a
    // reader sees the old text or the new, not a part of it.
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing first makes a failed write, such as on a full disk, show in the stream's state
        // while the old file is still in place.
        out.flush();
        if (!out) {
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

StringTable KnowledgeBase::readTable(std::string_view file) const {
    const std::optional<std::string> text = readFile(file);
    if (!text)
        return {};
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // so leaves by the same exit as an array or a number.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object())
        return {};
    StringTable table;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string())
            return {};
        table.emplace(key, value.get<std::string>());
    }
    return table;
}

bool KnowledgeBase::updateTable(std::string_view file,
                                const std::function<void(StringTable&)>& change) const {
    if (!folder_)
        return false;
    std::lock_guard lock(folderLock());
    StringTable table = readTable(file);
    // This runs with the lock held, so change must not call updateTable, storeVectors or
    // mostSimilar for the same folder.
    change(table);
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, value] : table)
        json[key] = value;
    return writeFile(file, pretty(json));
}

VectorTable KnowledgeBase::readVectors() const {
    if (!folder_)
        return {};
    // Stamped before the read: a file that changes meanwhile no longer matches the stamp kept.
    const fs::path file = *folder_ / knowledgeFiles::embeddings;
    const std::optional<FileStamp> stamp = fileStamp(file);
    if (stamp)
        if (auto cached = VectorFileCache::shared().find(file, *stamp))
            return std::move(*cached);
    const std::optional<std::string> text = readFile(knowledgeFiles::embeddings);
    if (!text)
        return {};
    if (auto table = vectorsFromJson(nlohmann::json::parse(*text, nullptr, false))) {
        if (stamp)
            VectorFileCache::shared().store(file, *stamp, *table);
        return std::move(*table);
    }
    // Kept for a look, out of the way of every later lookup.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const fs::path damaged = *folder_ / knowledgeFiles::embeddings;
    fs::path aside = damaged;
    aside += ".bad-" + std::to_string(seconds.count());
    std::error_code ec;
    fs::rename(damaged, aside, ec);
    print("Damaged " + std::string(knowledgeFiles::embeddings) + " set aside as " +
          aside.filename().string());
    return {};
}

bool KnowledgeBase::writeVectors(const VectorTable& table) const {
    if (!folder_)
        return false;
    // A file that already holds the table is left as it is.
    const fs::path file = *folder_ / knowledgeFiles::embeddings;
    if (const auto stamp = fileStamp(file); stamp && VectorFileCache::shared().holds(file, *stamp, table))
        return true;
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [text, vector] : table)
        json[text] = vector;
    if (!writeFile(knowledgeFiles::embeddings, pretty(json)))
        return false;
    if (const auto stamp = fileStamp(file))
        VectorFileCache::shared().store(file, *stamp, table);
    return true;
}

bool KnowledgeBase::storeVectors(const VectorTable& vectors) const {
    if (!folder_)
        return false;
    std::lock_guard lock(folderLock());
    // Read again under the lock, so that entries others stored in the meantime are merged, not
    // overwritten.
    VectorTable table = readVectors();
    for (const auto& [text, vector] : vectors)
        table[text] = vector;
    return writeVectors(table);
}

SimilarEntry KnowledgeBase::mostSimilar(std::string_view tableFile, const std::string& query,
                                        const EmbedFunction& embed,
                                        const platform::CancellationToken& cancellation) const {
    const SimilarEntry none{"None", "None"};
    // Tested before any file is touched. A later cancellation just stops the saves: the lookup
    // runs on and reportSave prints the failure line.
    if (cancellation.isCancelled())
        return {};
    const StringTable table = readTable(tableFile);
    const auto reportSave = [&](bool saved) {
        print(saved ? "Wrote embeddings to file" : "Failed to write embeddings to cache");
    };

    // A stored query vector is read and the file rewritten under one lock (one parse of a file that
    // grows with every query); a new one is merged into whatever the file holds by then.
    VectorTable vectors;
    std::vector<float> queryVector;
    bool queryFromCache = false;
    {
        // Without a folder there is nothing to guard. The lock must be released before saveQuery,
        // because storeVectors takes the same mutex. Embedding also happens outside it, so a slow
        // call does not hold up other users of the folder.
        std::unique_lock lock(folderLock(), std::defer_lock);
        if (folder_)
            lock.lock();
        vectors = readVectors();
        if (auto cached = vectors.find(query); cached != vectors.end()) {
            queryVector = cached->second;
            queryFromCache = true;
            print("Retrieved embedding for instruction");
            reportSave(!cancellation.isCancelled() && folder_ && writeVectors(vectors));
        }
    }
    const auto saveQuery = [&] {
        // Also put into the local map, so that a table key equal to the query is scored without a
        // second embed call.
        vectors[query] = queryVector;
        reportSave(!cancellation.isCancelled() && storeVectors({{query, queryVector}}));
    };
    if (!queryFromCache) {
        auto fresh = embed(query);
        if (!fresh)
            return none;
        queryVector = std::move(*fresh);
        print("Generated new embedding");
        saveQuery();
    }

    // Keys whose vector has another length than the query's (another model wrote it) are embedded
    // again; when that still disagrees, the stored query vector is the stale one.
    std::vector<std::pair<double, std::size_t>> scores;
    std::vector<const StringTable::value_type*> entries;
    for (const auto& entry : table)
        entries.push_back(&entry);
    // Two passes are enough, since queryFromCache is false after a refresh and the second pass
    // cannot ask for another. Say the stored query vector has 3 numbers and key "k" embeds to 2:
    // the first pass stops at "k", the query is embedded again to 2 numbers, and the second pass
    // scores "k" with the vector already in the map.
    for (int pass = 0; pass < 2; ++pass) {
        scores.clear();
        bool refreshQuery = false;
        for (std::size_t i = 0; i < entries.size() && !refreshQuery; ++i) {
            const std::string& key = entries[i]->first;
            auto found = vectors.find(key);
            if (found == vectors.end() || found->second.size() != queryVector.size()) {
                auto fresh = embed(key);
                if (!fresh)
                    return none;
                found = vectors.insert_or_assign(key, std::move(*fresh)).first;
            }
            // Once the query vector is fresh, a key whose length still differs is left out of the
            // scores.
            if (found->second.size() == queryVector.size())
                scores.emplace_back(similarity(queryVector, found->second), i);
            else
                refreshQuery = queryFromCache;
        }
        if (!refreshQuery)
            break;
        auto fresh = embed(query);
        if (!fresh)
            return none;
        queryVector = std::move(*fresh);
        queryFromCache = false;
        saveQuery();
    }

    std::stable_sort(scores.begin(), scores.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (scores.empty())
        return none;
    const auto* best = entries[scores[0].second];
    if (best->first != query)
        return {best->first, best->second};
    // Keys are unique, so the second place cannot be the query again. With "q" at 1.0, "near" at
    // about 0.99 and "far" at 0, "near" is returned.
    if (scores.size() < 2)
        return none;
    const auto* second = entries[scores[1].second];
    return {second->first, second->second};
}

} // namespace kv::agent
