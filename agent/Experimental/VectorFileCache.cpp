/*
 * Keeps decoded vector tables by path, each with the stamp its file had when stored. A caller
 * takes a stamp with fileStamp and passes it to find or holds; a stamp that differs counts as a
 * miss, and store then replaces the entry.
 */
#include "agent/Experimental/VectorFileCache.h"

namespace kv::agent {

std::optional<FileStamp> fileStamp(const std::filesystem::path& file) {
    // The error_code overloads report a missing or unreadable file without throwing; failure of
    // either query gives no stamp.
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(file, ec);
    if (ec)
        return std::nullopt;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec)
        return std::nullopt;
    return FileStamp{modified, size};
}

VectorFileCache& VectorFileCache::shared() {
    static VectorFileCache cache;
    return cache;
}

std::optional<VectorTable> VectorFileCache::find(const std::filesystem::path& file,
                                                 const FileStamp& stamp) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(file);
    if (found == entries_.end() || !(found->second.stamp == stamp))
        return std::nullopt;
    // Returned as a copy, so the caller can use it after the lock is released.
    return found->second.table;
}

bool VectorFileCache::holds(const std::filesystem::path& file, const FileStamp& stamp,
                            const VectorTable& table) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(file);
    // The costly comparison of whole tables runs only when the stamps match.
    return found != entries_.end() && found->second.stamp == stamp && found->second.table == table;
}

void VectorFileCache::store(const std::filesystem::path& file, const FileStamp& stamp, VectorTable table) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(file, Entry{stamp, std::move(table)});
}

} // namespace kv::agent
