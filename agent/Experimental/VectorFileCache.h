#pragma once
// The decoded vector files of the knowledge folders, kept in memory for the whole process: a lookup
// reads a file of many megabytes of JSON only when it changed since it was last read or written here
// (its modification time or size differs). Any thread.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

using VectorTable = std::map<std::string, std::vector<float>>;

struct FileStamp {
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file as it is now; none when it does not exist.
std::optional<FileStamp> fileStamp(const std::filesystem::path& file);

class VectorFileCache {
public:
    static VectorFileCache& shared();

    // The table last read from or written to the file, when the file still has that stamp.
    std::optional<VectorTable> find(const std::filesystem::path& file, const FileStamp& stamp) const;
    // Whether the file still holds exactly this table as last read or written here.
    bool holds(const std::filesystem::path& file, const FileStamp& stamp, const VectorTable& table) const;
    void store(const std::filesystem::path& file, const FileStamp& stamp, VectorTable table);

private:
    struct Entry {
        FileStamp stamp;
        VectorTable table;
    };
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, Entry> entries_;
};

} // namespace kv::agent
