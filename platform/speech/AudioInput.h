#pragma once
// Recorded audio as the recogniser reads it: 16 kHz mono 16-bit samples, pulled in short waits so
// that the reader can notice its cancellation between them.

#include "platform/core/Cancellation.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace kv::platform {

struct AudioChunk {
    std::vector<std::int16_t> samples;
    // The source has nothing more (a file read to its end).
    bool endOfStream = false;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Waits a short while (about 100 ms) for the next samples: an empty chunk when none came in that
    // time or the token is cancelled, the end of the stream, or the text of a failure.
    virtual std::expected<AudioChunk, std::string> read(const CancellationToken& cancellation) = 0;
    // Stops recording; later reads give the end of the stream. Harmless when already stopped.
    virtual void stop() = 0;
};

} // namespace kv::platform
