#pragma once
// Splits a byte stream that arrives in pieces into lines: a line feed, a carriage return or the pair
// of both ends a line; the terminators are dropped and empty lines are not handed on. A line, and a
// character split between two pieces, waits until its end arrives; what is left when the stream ends
// is the last line (with any cut-off character replaced by U+FFFD).

#include <functional>
#include <string>
#include <string_view>

namespace kv::app {

class LineSplitter {
public:
    // Called with each complete line; returning false stops the splitting (feed returns false).
    using LineHandler = std::function<bool(std::string_view line)>;

    explicit LineSplitter(LineHandler onLine) : onLine_(std::move(onLine)) {}

    bool feed(std::string_view chunk);
    // Hands on the unterminated rest, if any.
    bool finish();

private:
    bool emit(std::string_view line);

    LineHandler onLine_;
    std::string pending_;
};

} // namespace kv::app
