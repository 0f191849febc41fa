/*
 * Holds embedding vectors in memory, with a second map recording the modification time last stored
 * for each path. Lookups change nothing; store does the cleaning, first dropping a changed file's
 * entries, then emptying everything at the bound.
 */
#include "agent/Orchestration/ChunkVectorCache.h"

#include <filesystem>
#include <functional>

namespace kv::agent {

// The zero bytes keep neighbouring fields from running together and let store erase by path
// prefix: "/a" does not match entries of "/ab".
std::string ChunkVectorCache::key(const FileStamp& file, std::string_view model, std::string_view chunk) {
    return file.path + '\0' + std::to_string(file.modified) + '\0' + std::string(model) + '\0' +
           std::to_string(std::hash<std::string_view>{}(chunk));
}

std::optional<std::vector<double>> ChunkVectorCache::find(const FileStamp& file, std::string_view model,
                                                          std::string_view chunk) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key(file, model, chunk));
    // Different chunks can share a hash, so a text mismatch counts as a miss.
    if (found == entries_.end() || found->second.chunk != chunk)
        return std::nullopt;
    return found->second.vector;
}

void ChunkVectorCache::store(const FileStamp& file, std::string_view model, std::string_view chunk,
                             std::vector<double> vector) {
    std::lock_guard lock(mutex_);
    auto stamp = stamps_.find(file.path);
    if (stamp != stamps_.end() && stamp->second != file.modified) {
        const std::string prefix = file.path + '\0';
        std::erase_if(entries_, [&prefix](const auto& entry) { return entry.first.starts_with(prefix); });
    }
    stamps_[file.path] = file.modified;
    // Checked before inserting: with a bound of 3, the fourth store clears three entries and
    // leaves one. The current file's stamp is put back because clearing removed it too.
    if (entries_.size() >= maxEntries_) {
        entries_.clear();
        stamps_.clear();
        stamps_[file.path] = file.modified;
    }
    entries_[key(file, model, chunk)] = Entry{std::string(chunk), std::move(vector)};
}

std::size_t ChunkVectorCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::optional<ChunkVectorCache::FileStamp> fileStamp(const std::string& path) {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return ChunkVectorCache::FileStamp{path, int64_t(modified.time_since_epoch().count())};
}

} // namespace kv::agent
