#pragma once
// The recorder's encoder: BGRx frames through GStreamer into a QuickTime movie with HEVC video
// (profile Main, 10 Mbit/s), each frame at the time it was captured:
//
//   appsrc ! videoconvert ! x265enc ! video/x-h265,profile=main ! h265parse ! qtmux ! fdsink
//
// The file is opened here without following a symbolic link, readable by the user alone. finish()
// sends the end of the stream and waits for it to come out of the pipeline, so the file is complete
// when it returns.

#include "platform/screen/MovieEncoder.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace kv::platform {

class GstMovieEncoder final : public MovieEncoder {
public:
    // width and height even; the file is replaced.
    static std::expected<std::unique_ptr<GstMovieEncoder>, std::string>
    open(const std::filesystem::path& file, int width, int height);
    ~GstMovieEncoder() override;

    std::expected<void, std::string> push(const BgrxFrame& frame, std::chrono::nanoseconds time) override;
    std::expected<void, std::string> finish() override;

    struct State;

private:
    explicit GstMovieEncoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kv::platform
