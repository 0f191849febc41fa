/*
 * Gives tests a scratch folder with a unique name, and locates the source and build trees from the
 * environment or compiled-in defaults.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kv::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

static std::filesystem::path fromEnv(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    return value && *value ? std::filesystem::path(value) : std::filesystem::path(fallback);
}

std::filesystem::path sourceDir() {
    return fromEnv("KV_SOURCE_DIR", KV_DEFAULT_SOURCE_DIR);
}
std::filesystem::path binaryDir() {
    return fromEnv("KV_BINARY_DIR", KV_DEFAULT_BINARY_DIR);
}

} // namespace kv::test
