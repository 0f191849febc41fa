/*
 * Feeds StreamChunker the same kinds of text cut up in different ways and compares the chunks and
 * the remainder. The tests share `chunk`, which runs a whole stream and records its output.
 * Well-formed input must come back byte for byte with cuts at predictable places; ill-formed input
 * must come back with replacement characters and nothing else lost.
 */
#include "app/services/StreamChunker.h"

#include "platform/core/Utf8.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kv::app {
namespace {

// The handler's chunks and the text from finish are kept apart, so that sizes can be checked
// separately; joined puts them back in stream order.
struct Chunked {
    std::vector<std::string> chunks;
    std::string rest;
    std::string joined() const { return std::accumulate(chunks.begin(), chunks.end(), std::string()) + rest; }
};

// Feeds the pieces in order and finishes.
Chunked chunk(const std::vector<std::string>& pieces, std::size_t minimum = 60) {
    Chunked run;
    // The chunk arrives as a view that is valid only during the call, so emplace_back has to build
    // a string of its own from it.
    StreamChunker chunker([&](std::string_view c) { run.chunks.emplace_back(c); }, minimum);
    for (const auto& piece : pieces)
        chunker.feed(piece);
    run.rest = chunker.finish();
    return run;
}

std::vector<std::size_t> sizes(const Chunked& run) {
    std::vector<std::size_t> out;
    for (const auto& c : run.chunks)
        out.push_back(c.size());
    return out;
}

// Every split of the bytes into single bytes.
std::vector<std::string> bytewise(const std::string& text) {
    std::vector<std::string> out;
    for (char c : text)
        out.emplace_back(1, c);
    return out;
}

const std::string euro = "\xE2\x82\xAC"; // three bytes
// U+FFFD in UTF-8. It is three bytes long, so repairing a single bad byte lengthens the text by
// two.
const std::string replacement = "\xEF\xBF\xBD";

TEST(StreamChunker, ChunksOfWellFormedTextAreTheInputBytes) {
    const std::string ascii150(150, 'a');
    // 59 ASCII bytes then a 3-byte character: the first boundary at or past 60 is at 62.
    const std::string cutAt60 = std::string(59, 'x') + euro + std::string(70, 'y');
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::size_t> chunkSizes;
        std::size_t restSize;
    };
    // In the uneven row the pieces hold 7, 100 and 43 bytes: 53 bytes of the second complete the
    // first chunk and leave 47, 13 of the third complete the next, and 30 remain. cutAt60 has 132
    // bytes, hence 62, 60 and 10, wherever the input is split.
    const Case cases[] = {
        {"150 ASCII bytes in one piece: 60, 60, then 30 at the end", {ascii150}, {60, 60}, 30},
        {"150 ASCII bytes byte by byte", bytewise(ascii150), {60, 60}, 30},
        {"150 ASCII bytes in uneven pieces",
         {ascii150.substr(0, 7), ascii150.substr(7, 100), ascii150.substr(107)},
         {60, 60},
         30},
        {"under 60 bytes: nothing until the end", {std::string(59, 'z')}, {}, 59},
        {"exactly 60 bytes: one chunk, nothing left", {std::string(60, 'z')}, {60}, 0},
        {"a character across the 60th byte waits for its end", {cutAt60}, {62, 60}, 10},
        {"the same, split inside the character", {cutAt60.substr(0, 60), cutAt60.substr(60)}, {62, 60}, 10},
        {"the same, byte by byte", bytewise(cutAt60), {62, 60}, 10},
        {"empty stream", {}, {}, 0},
    };
    for (const auto& c : cases) {
        const Chunked run = chunk(c.pieces);
        EXPECT_EQ(sizes(run), c.chunkSizes) << c.name;
        EXPECT_EQ(run.rest.size(), c.restSize) << c.name;
        std::string input;
        for (const auto& p : c.pieces)
            input += p;
        EXPECT_EQ(run.joined(), input) << c.name;
        // Joining alone would hide a character cut in two, so each chunk must also be valid by
        // itself.
        for (const auto& piece : run.chunks)
            EXPECT_TRUE(platform::utf8::isValid(piece)) << c.name;
    }
}

TEST(StreamChunker, IllFormedBytesBecomeReplacementCharactersAndTheRestIsKept) {
    const std::string before(30, 'a'), after(100, 'b');
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;
    };
    // Both repair paths are covered. With 30 bytes before it, the bad part falls into the first
    // chunk and is repaired on delivery; in the last two rows it is still buffered at the end, so
    // finish repairs it. The bytes E2 82 before ASCII form one invalid part and give one
    // replacement, not two.
    const Case cases[] = {
        {"a stray continuation byte", {before + "\x80" + after}, before + replacement + after},
        {"a byte that never starts UTF-8", {before + "\xFF" + after}, before + replacement + after},
        {"a lead byte followed by ASCII", {before + "\xE2" + after}, before + replacement + after},
        {"the same, byte by byte", bytewise(before + "\xE2\x82" + after), before + replacement + after},
        {"a character cut off by the end of the stream", {after + "\xE2\x82"}, after + replacement},
        {"an invalid byte in the remainder", {std::string("ok\xC0") + "k"}, "ok" + replacement + "k"},
    };
    for (const auto& c : cases) {
        const Chunked run = chunk(c.pieces);
        // Only the joined text is compared, since repairs change the chunk sizes.
        EXPECT_EQ(run.joined(), c.expected) << c.name;
        for (const auto& piece : run.chunks)
            EXPECT_TRUE(platform::utf8::isValid(piece)) << c.name;
        EXPECT_TRUE(platform::utf8::isValid(run.rest)) << c.name;
    }
}

TEST(StreamChunker, MultiByteTextSplitAnywhereJoinsBackToItself) {
    std::string text;
    const std::string samples[] = {"é", "€", "𝄞", "a", "漢", " "};
    // The index works out as i % 6, so characters of 2, 3, 4, 1, 3 and 1 bytes take turns and
    // chunk ends fall at varying places inside them.
    for (int i = 0; i < 400; ++i)
        text += samples[(i * 7) % 6];
    // The steps lie on both sides of the 60-byte minimum: some pieces cut characters apart, others
    // hold several chunks.
    for (std::size_t step : {1u, 2u, 5u, 61u, 333u}) {
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < text.size(); at += step)
            pieces.push_back(text.substr(at, step));
        const Chunked run = chunk(pieces);
        EXPECT_EQ(run.joined(), text) << "pieces of " << step;
        for (const auto& piece : run.chunks) {
            EXPECT_GE(piece.size(), 60u);
            // The worst case is a four-byte character whose first byte is the 60th: three more
            // bytes make 63.
            EXPECT_LE(piece.size(), 63u);
            EXPECT_TRUE(platform::utf8::isValid(piece));
        }
    }
}

} // namespace
} // namespace kv::app
