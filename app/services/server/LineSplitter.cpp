/*
 * Cuts incoming chunks into lines and passes them to a callback. Lines that lie whole within a
 * chunk are passed as views without copying; only an unfinished tail is stored in pending_ and
 * joined to the next chunk. Call feed() for each chunk in order, then finish() once.
 */
#include "app/services/server/LineSplitter.h"

#include "platform/core/Utf8.h"

#include <cstring>

namespace kv::app {
namespace {

// The first CR or LF at or after from; npos when none.
std::size_t findTerminator(std::string_view text, std::size_t from) {
    const char* begin = text.data() + from;
    const std::size_t size = text.size() - from;
    const void* lf = std::memchr(begin, '\n', size);
    const std::size_t lfAt = lf ? std::size_t(static_cast<const char*>(lf) - begin) : size;
    // Searches only up to the line feed, so the earlier terminator wins.
    const void* cr = std::memchr(begin, '\r', lfAt);
    if (cr)
        return from + std::size_t(static_cast<const char*>(cr) - begin);
    return lf ? from + lfAt : std::string_view::npos;
}

} // namespace

bool LineSplitter::emit(std::string_view line) {
    // Makes CRLF work even across chunks: the line feed after a carriage return ends an empty
    // line, which is dropped.
    if (line.empty())
        return true;
    return onLine_(line);
}

bool LineSplitter::feed(std::string_view chunk) {
    std::size_t start = 0;
    std::size_t end = findTerminator(chunk, 0);
    if (end != std::string_view::npos && !pending_.empty()) {
        pending_.append(chunk.substr(0, end));
        // pending_ is emptied before the callback runs, so a stop leaves no old text behind.
        std::string line = std::move(pending_);
        pending_.clear();
        if (!emit(line))
            return false;
        start = end + 1;
        end = start < chunk.size() ? findTerminator(chunk, start) : std::string_view::npos;
    }
    while (end != std::string_view::npos) {
        if (!emit(chunk.substr(start, end - start)))
            return false;
        start = end + 1;
        end = start < chunk.size() ? findTerminator(chunk, start) : std::string_view::npos;
    }
    pending_.append(chunk.substr(std::min(start, chunk.size())));
    return true;
}

bool LineSplitter::finish() {
    std::string rest = std::move(pending_);
    pending_.clear();
    if (!platform::utf8::isValid(rest))
        rest = platform::utf8::repaired(rest);
    return emit(rest);
}

} // namespace kv::app
