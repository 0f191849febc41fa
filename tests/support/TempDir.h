#pragma once

#include <filesystem>

namespace kv::test {

// A fresh folder under the system temporary folder, removed with its contents at the end of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The source tree's root (from KV_SOURCE_DIR, set by ctest) and the build tree's.
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

} // namespace kv::test
