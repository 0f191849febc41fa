/*
 * Reads a stored expectation file whole and compares it with a test's output, or overwrites it
 * when the environment asks for that. Both directions use binary mode, so no line-ending
 * translation can hide or create a difference.
 */
#include "tests/support/Golden.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kv::test {

std::filesystem::path goldenPath(const std::filesystem::path& relative) {
    return sourceDir() / "tests/golden" / relative;
}

bool updatingGoldens() {
    const char* update = std::getenv("KV_UPDATE_GOLDEN");
    return update && std::string(update) == "1";
}

void expectGolden(const std::filesystem::path& relative, const std::string& actual) {
    const auto path = goldenPath(relative);
    if (updatingGoldens()) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // A fatal assertion returns from this function only, so the calling test carries on after a
    // missing file.
    ASSERT_TRUE(in) << "missing golden file " << path << " (run with KV_UPDATE_GOLDEN=1)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "differs from " << path << " (KV_UPDATE_GOLDEN=1 rewrites it)";
}

} // namespace kv::test
