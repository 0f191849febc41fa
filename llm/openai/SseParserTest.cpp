/*
 * Feeds SseParser fixed streams cut at chosen places and checks that the events do not depend on
 * where the cuts fall. A helper runs one parser over the pieces and ends with finish(). The
 * length-bound test drives the parser itself, since it reads the overflow flag and leaves finish()
 * out.
 */
#include "llm/openai/SseParser.h"

#include <gtest/gtest.h>

namespace kv::llm::openai {
namespace {

// cuts are absolute offsets in ascending order, none past the end of stream: each piece runs from
// the previous cut to the next, and the rest follows after the loop. With {3}, "data: x" is fed as
// "dat" and "a: x".
std::vector<SseEvent> parseInPieces(const std::string& stream, const std::vector<std::size_t>& cuts) {
    SseParser parser;
    std::vector<SseEvent> events;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        parser.feed(std::string_view(stream).substr(at, cut - at), events);
        at = cut;
    }
    parser.feed(std::string_view(stream).substr(at), events);
    parser.finish(events);
    return events;
}

TEST(SseParser, EveryTwoWaySplitGivesTheSameEvents) {
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> data;
    };
    // "data: tail" has no line end, so its event comes out of finish(). Cuts inside the byte-order
    // mark make the parser hold back its first bytes.
    const Case cases[] = {
        {"lf", "data: {\"a\":\"caf\xC3\xA9\"}\n\ndata: [DONE]\n\n", {"{\"a\":\"caf\xC3\xA9\"}", "[DONE]"}},
        {"crlf", "data: x\r\n\r\ndata: y\r\n\r\n", {"x", "y"}},
        {"cr", "data: x\r\rdata: y\r\r", {"x", "y"}},
        {"multi-line data", "data: a\ndata: b\n\n", {"a\nb"}},
        {"comment and fields", ": keep-alive\nevent: e\nid: 7\nretry: 5\ndata:no space\n\n", {"no space"}},
        {"emoji", "data: \xF0\x9F\x98\x80\xF0\x9F\x98\x80\n\n", {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}},
        {"bom",
         "\xEF\xBB\xBF"
         "data: z\n\n",
         {"z"}},
        {"unterminated last event", "data: tail", {"tail"}},
        {"blank events ignored", "\n\n\ndata: q\n\n", {"q"}},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            const auto events = parseInPieces(c.stream, {cut});
            std::vector<std::string> data;
            for (const auto& e : events)
                data.push_back(e.data);
            EXPECT_EQ(data, c.data) << c.name << " split at " << cut;
        }
        // One byte at a time.
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < c.stream.size(); ++i)
            cuts.push_back(i);
        std::vector<std::string> data;
        for (const auto& e : parseInPieces(c.stream, cuts))
            data.push_back(e.data);
        EXPECT_EQ(data, c.data) << c.name << " byte by byte";
    }
}

TEST(SseParser, EventNameAndId) {
    const auto events = parseInPieces("event: update\nid: 42\ndata: d\n\ndata: e\n\n", {});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "update");
    EXPECT_EQ(events[0].id, "42");
    // Dispatching an event clears its name, so the second one falls back to "message".
    EXPECT_EQ(events[1].event, "message");
    EXPECT_EQ(events[1].id, "42"); // the last event id persists
}

TEST(SseParser, ALineLongerThanItsBoundEndsTheStreamWhereverItIsCut) {
    constexpr std::size_t bound = 16;
    struct Case {
        const char* name;
        std::string stream;
        bool overflows;
    };
    // The prefix "data: " takes 6 of the 16 bytes, so 10 x's fill the line exactly and 11 make 17,
    // one too many. The last stream is 20 bytes long, yet passes, as the bound counts per line.
    const Case cases[] = {
        {"a line at the bound", "data: " + std::string(bound - 6, 'x') + "\n\n", false},
        {"a line one past the bound", "data: " + std::string(bound - 5, 'x') + "\n\n", true},
        {"a line without end", "data: " + std::string(4 * bound, 'x'), true},
        {"short lines only", "data: a\r\n\r\ndata: b\n\n", false},
    };
    for (const Case& c : cases) {
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            SseParser parser(bound);
            std::vector<SseEvent> events;
            parser.feed(std::string_view(c.stream).substr(0, cut), events);
            parser.feed(std::string_view(c.stream).substr(cut), events);
            EXPECT_EQ(parser.overflowed(), c.overflows) << c.name << " split at " << cut;
            // The overlong line is dropped whole, not cut short, so it may not yield an event.
            if (c.overflows)
                EXPECT_TRUE(events.empty()) << c.name << " split at " << cut;
        }
    }
}

} // namespace
} // namespace kv::llm::openai
