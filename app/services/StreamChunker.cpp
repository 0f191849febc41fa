/*
 * Collects stream bytes in one buffer and passes them on when the minimum is reached and no
 * character is left open. feed decides when, emit repairs and delivers, and finish returns what
 * never filled a chunk.
 */
#include "app/services/StreamChunker.h"

#include "platform/core/Utf8.h"

#include <algorithm>

namespace kv::app {

StreamChunker::StreamChunker(ChunkHandler onChunk, std::size_t minimumBytes)
    : onChunk_(std::move(onChunk)), minimumBytes_(std::max<std::size_t>(minimumBytes, 1)) {
    // A four-byte character can begin on the last byte of the minimum and add three more, so the
    // buffer does not outgrow this.
    buffer_.reserve(minimumBytes_ + 4);
}

void StreamChunker::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        // Fill up to the minimum at once; past it, one byte at a time until a character ends.
        const std::size_t take =
            buffer_.size() < minimumBytes_ ? std::min(bytes.size(), minimumBytes_ - buffer_.size()) : 1;
        buffer_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (buffer_.size() >= minimumBytes_ && platform::utf8::incompleteTail(buffer_) == 0)
            emit();
    }
}

// The handler's view points into buffer_ or a local string, both short-lived, so a handler that
// keeps the text must copy it.
void StreamChunker::emit() {
    if (platform::utf8::isValid(buffer_)) {
        onChunk_(buffer_);
    } else {
        const std::string text = platform::utf8::repaired(buffer_);
        onChunk_(text);
    }
    buffer_.clear();
}

std::string StreamChunker::finish() {
    std::string rest = platform::utf8::isValid(buffer_) ? buffer_ : platform::utf8::repaired(buffer_);
    buffer_.clear();
    return rest;
}

} // namespace kv::app
