#pragma once
// Cuts a byte stream of UTF-8 text into chunks of at least `minimumBytes` bytes for a live chat item,
// so that a long reply causes a bounded number of updates.
//
// A chunk is handed over at the first character boundary at or after `minimumBytes` buffered bytes;
// the buffer waits for more only while it ends in an incomplete sequence. Ill-formed bytes become
// U+FFFD (one per maximal invalid part) instead of holding the buffer back, so one bad byte never
// stops the chat nor swallows the rest of the reply. For well-formed input the chunks are exactly the
// input bytes, in order. The remainder at the end of the stream comes out of `finish`, repaired the
// same way (a character cut off by the end of the stream becomes U+FFFD).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kv::app {

class StreamChunker {
public:
    using ChunkHandler = std::function<void(std::string_view chunk)>;

    static constexpr std::size_t defaultMinimumBytes = 60;

    explicit StreamChunker(ChunkHandler onChunk, std::size_t minimumBytes = defaultMinimumBytes);

    // Takes the next bytes of the stream; calls the handler for every chunk they complete.
    void feed(std::string_view bytes);
    // The text left in the buffer (possibly empty), which the handler does not receive; the chunker
    // starts over empty.
    std::string finish();

    std::size_t bufferedBytes() const { return buffer_.size(); }

private:
    void emit();

    ChunkHandler onChunk_;
    std::size_t minimumBytes_;
    std::string buffer_;
};

} // namespace kv::app
