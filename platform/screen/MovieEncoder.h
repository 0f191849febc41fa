#pragma once
// Writes BGRx frames into a movie file (the recorder's encoder). Frames carry their time from the
// start of the recording; the movie's time line follows those times.

#include "platform/screen/WindowFrameSource.h"

#include <chrono>
#include <expected>
#include <string>

namespace kv::platform {

class MovieEncoder {
public:
    virtual ~MovieEncoder() = default;
    // One frame of the movie's size, shown from time on. Any thread, one at a time.
    virtual std::expected<void, std::string> push(const BgrxFrame& frame, std::chrono::nanoseconds time) = 0;
    // Ends the stream and waits until the file is complete. Not on the main thread.
    virtual std::expected<void, std::string> finish() = 0;
};

} // namespace kv::platform
