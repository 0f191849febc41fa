#pragma once
// Golden-file comparison for prompt and catalogue texts under tests/golden/kevolang. Run the test
// with KV_UPDATE_GOLDEN=1 to rewrite the files after a deliberate change, then review the diff.

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kv::agent::testing {

inline void expectGolden(const std::string& name, const std::string& actual) {
    const auto path = kv::test::sourceDir() / "tests/golden/kevolang" / name;
    if (const char* update = std::getenv("KV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path << " (run with KV_UPDATE_GOLDEN=1)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "differs from " << path;
}

} // namespace kv::agent::testing
