#pragma once
// Paths of the tiny GGUF models that the build generates (tests/tools/gguf) for tests and benchmarks.

#include "tests/support/TempDir.h"

#include <filesystem>

namespace kv::llm::testing {

inline std::filesystem::path tinyModelDir() {
    return kv::test::binaryDir() / "tests" / "tiny-gguf";
}
inline std::filesystem::path tinyChatModel() {
    return tinyModelDir() / "tiny-chat.gguf";
}
inline std::filesystem::path tinyEmbedModel() {
    return tinyModelDir() / "tiny-embed.gguf";
}
inline std::filesystem::path tinyShortContextModel() {
    return tinyModelDir() / "tiny-chat-ctx256.gguf";
}
inline std::filesystem::path tinyLoopModel() {
    return tinyModelDir() / "tiny-loop.gguf";
}

} // namespace kv::llm::testing
