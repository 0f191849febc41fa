#pragma once
// Expectation files under tests/golden/. Run a test with KV_UPDATE_GOLDEN=1 to rewrite the files it
// compares against from the current output after a deliberate change, then review the diff.

#include <filesystem>
#include <string>

namespace kv::test {

// tests/golden/<relative> in the source tree.
std::filesystem::path goldenPath(const std::filesystem::path& relative);

// True when KV_UPDATE_GOLDEN=1: expectGolden rewrites the files instead of comparing.
bool updatingGoldens();

// Expects `actual` to equal the file tests/golden/<relative>, byte for byte.
void expectGolden(const std::filesystem::path& relative, const std::string& actual);

} // namespace kv::test
