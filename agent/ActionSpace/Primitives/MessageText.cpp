/*
 * Shortens long texts for messages and writes console lines.
 */
#include "agent/ActionSpace/Primitives/MessageText.h"

#include "platform/core/Graphemes.h"

#include "llm/LLM.h"

#include <cstdio>

namespace kv::agent {

std::string truncatedForMessage(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) // no more bytes than the limit: no more characters either
        return std::string(text);
    std::string whole(text);
    std::string prefix = platform::graphemePrefix(whole, limit);
    // More bytes than the limit need not mean more characters: 60 two-byte letters take 120 bytes
    // yet fit a limit of 100.
    if (prefix.size() == whole.size())
        return whole;
    return prefix + "...(truncated)";
}

void consoleLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing shows the line at once, even when output is buffered.
    std::fflush(stdout);
}

} // namespace kv::agent
