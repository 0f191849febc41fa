#pragma once
// Server-sent events, fed in arbitrary byte chunks: lines end in LF, CR or CRLF (a CRLF may be split
// between chunks); "data" fields of one event are joined with line breaks; a blank line dispatches the
// event; lines starting with ':' are comments. Bytes are kept as they are: a character split between
// chunks is whole again in the dispatched data.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv::llm::openai {

struct SseEvent {
    std::string event;
    std::string data;
    std::string id;
    friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

class SseParser {
public:
    static constexpr std::size_t defaultMaxLineBytes = 1024 * 1024;
    // A line longer than maxLineBytes ends the stream as malformed.
    explicit SseParser(std::size_t maxLineBytes = defaultMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

    // Appends every event completed by bytes to out.
    void feed(std::string_view bytes, std::vector<SseEvent>& out);
    // End of stream: an unterminated last line and an event that has data are dispatched.
    void finish(std::vector<SseEvent>& out);

    bool overflowed() const { return overflowed_; }

private:
    void feedLines(std::string_view bytes, std::vector<SseEvent>& out);
    void processLine(std::string_view line, std::vector<SseEvent>& out);
    void dispatch(std::vector<SseEvent>& out);

    std::size_t maxLineBytes_;
    std::string head_;
    std::string line_;
    std::string data_;
    std::string event_;
    std::string id_;
    bool hasData_ = false;
    bool lastWasCR_ = false;
    bool started_ = false;
    bool overflowed_ = false;
};

} // namespace kv::llm::openai
