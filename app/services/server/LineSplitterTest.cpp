/*
 * Feeds the splitter hand-cut chunks and compares the lines it passes on. One table covers
 * terminators, chunk borders and cut-off characters; a second test covers a callback that stops
 * early.
 */
#include "app/services/server/LineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::app {
namespace {

// Copies each line, because the view handed to the callback points into a chunk or a temporary
// buffer.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    for (const auto& chunk : chunks)
        splitter.feed(chunk);
    splitter.finish();
    return lines;
}

TEST(LineSplitter, SplitsAcrossChunks) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // In "a\r" then "\nb\r\n", the carriage return already ends "a"; the line feed opening the
    // next chunk ends an empty line, which is dropped.
    const Case cases[] = {
        {"three LF lines", {"a\nb\nc\n"}, {"a", "b", "c"}},
        {"blank line dropped", {"a\n\nb\n"}, {"a", "b"}},
        {"CR alone ends a line", {"a\rb\r"}, {"a", "b"}},
        {"CRLF is one end", {"a\r\nb\r\n"}, {"a", "b"}},
        {"CRLF split between chunks", {"a\r", "\nb\r\n"}, {"a", "b"}},
        {"line split between chunks", {"da", "ta: 1", "\nx"}, {"data: 1", "x"}},
        {"unterminated last line", {"a\nrest"}, {"a", "rest"}},
        {"character split between chunks", {"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}},
        {"four-byte character in three chunks", {"\xF0\x9F", "\x91", "\x8D ok\n"}, {"\xF0\x9F\x91\x8D ok"}},
        {"stream cut inside a character", {"ok\nab\xC3"}, {"ok", "ab\xEF\xBF\xBD"}},
        {"only terminators", {"\r\n\r\n", "\n"}, {}},
        {"empty chunks", {"", "a", "", "\n"}, {"a"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.chunks), c.lines) << c.name;
}

TEST(LineSplitter, StopsWhenTheReaderDoes) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string_view line) {
        lines.emplace_back(line);
        // Refuses on the second line, so "c" must never arrive although it is in the same chunk.
        return lines.size() < 2;
    });
    EXPECT_FALSE(splitter.feed("a\nb\nc\n"));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

} // namespace
} // namespace kv::app
