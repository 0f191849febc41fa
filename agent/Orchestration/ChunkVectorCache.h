#pragma once
// Vectors of a file's chunks, kept between chunk retrievals of the same file: embedding every chunk
// of a large file again on each question costs seconds to minutes. An entry is found by the file's
// path and modification time, the model, and the chunk's hash (its text is compared as well); a
// file that changed gets its entries dropped on the next store, and the cache is emptied when it
// grows past its bound.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv::agent {

class ChunkVectorCache {
public:
    struct FileStamp {
        std::string path;
        int64_t modified = 0; // the file's modification time, in the file system's ticks
    };

    explicit ChunkVectorCache(std::size_t maxEntries = 50000) : maxEntries_(maxEntries) {}

    std::optional<std::vector<double>> find(const FileStamp& file, std::string_view model,
                                            std::string_view chunk) const;
    void store(const FileStamp& file, std::string_view model, std::string_view chunk,
               std::vector<double> vector);
    std::size_t size() const;

private:
    struct Entry {
        std::string chunk;
        std::vector<double> vector;
    };
    static std::string key(const FileStamp& file, std::string_view model, std::string_view chunk);

    mutable std::mutex mutex_;
    std::size_t maxEntries_;
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, int64_t> stamps_; // path -> modification time of its entries
};

// The stamp of a file; none when it cannot be read.
std::optional<ChunkVectorCache::FileStamp> fileStamp(const std::string& path);

} // namespace kv::agent
