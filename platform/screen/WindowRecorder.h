#pragma once
// Records the current window into one movie file while asked to: at most 20 frames a second read
// from the window itself (so windows lying over it are not recorded), each frame timed by the moment
// it was captured, so a recording plays as long as it ran.
//
// States: idle, starting (the window and the encoder are being set up, on a main-loop task),
// recording (frames flow from a capture job), finishing (the capture job ends and the encoder finishes
// the file after it, on the recorder's serial work queue; stopRecording waits for neither). A start while not
// idle does nothing. A stop while idle or finishing does nothing and never calls its completion; a stop while
// starting cancels the pending start and calls the completion at once; a stop while recording calls it once
// the file is complete. A start that fails removes what it wrote and returns to idle, so the next start tries
// again. A recording still running when the recorder is destroyed is finished first.
//
// Lines on the output: "[REC] Couldn't get topmost window", "[REC] Failed to create asset writer: "
// + error, "[REC] Could not find matching window", "[REC] Capture started", "[REC] Error stopping
// stream: " + error, "[REC] Recording saved at: " + path.
//
// startRecording and stopRecording on the main thread; the completion is called there too.

#include "platform/core/Clock.h"
#include "platform/core/WorkQueue.h"
#include "platform/screen/MovieEncoder.h"
#include "platform/screen/WindowFrameSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kv::platform {

enum class RecorderState { idle, starting, recording, finishing };

// Whether frames come from the recorder's own capture thread, or only when a test asks.
enum class FramePacing { captureThread, manual };

struct WindowRecorderParts {
    // The window to record now; none when there is no window.
    std::function<std::optional<WindowId>()> currentWindow;
    std::function<std::expected<std::unique_ptr<WindowFrameSource>, CaptureError>(WindowId)> openCapture;
    // An encoder writing a movie of that size (even numbers) to the file.
    std::function<std::expected<std::unique_ptr<MovieEncoder>, std::string>(const std::filesystem::path&,
                                                                            int width, int height)>
        openEncoder;
    // Queues a main-loop task after those queued before.
    std::function<void(std::function<void()>)> post;
    Clock* clock = nullptr;      // none: the system clock
    std::ostream* out = nullptr; // none: standard output
    std::filesystem::path file;
    std::chrono::milliseconds frameInterval{50};
    FramePacing pacing = FramePacing::captureThread;
};

class WindowRecorder {
public:
    explicit WindowRecorder(WindowRecorderParts parts);
    ~WindowRecorder();
    WindowRecorder(const WindowRecorder&) = delete;
    WindowRecorder& operator=(const WindowRecorder&) = delete;

    void startRecording();
    void stopRecording(std::function<void()> completion);

    RecorderState state() const { return state_; }
    // The movie file, the same for the recorder's whole life.
    const std::filesystem::path& recordingUrl() const { return parts_.file; }
    // Frames handed to the encoder since the last start.
    std::size_t frameCount() const { return frameCount_.load(); }

    // Captures and encodes one frame now (manual pacing; tests).
    void deliverFrame();

private:
    void begin(std::uint64_t generation);
    void captureLoop(CancellationToken token);
    void captureOne();
    void holdLastFrameUntil(Clock::TimePoint stoppedAt);
    void line(const std::string& text);

    WindowRecorderParts parts_;
    Clock& clock_;
    RecorderState state_ = RecorderState::idle;
    std::uint64_t generation_ = 0;
    std::atomic<std::size_t> frameCount_{0};

    // Owned by the capture thread while recording.
    std::unique_ptr<WindowFrameSource> capture_;
    std::shared_ptr<MovieEncoder> encoder_;
    Clock::TimePoint startTime_{};
    BgrxFrame frame_;
    BgrxFrame movieFrame_;
    const BgrxFrame* lastPushed_ = nullptr; // frame_ or movieFrame_, once a frame went into the movie
    std::chrono::nanoseconds lastPushedTime_{0};
    int movieWidth_ = 0;
    int movieHeight_ = 0;

    CancellationSource captureStop_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    // Runs the capture loop, then the finishing of each recording, in that order.
    std::unique_ptr<WorkQueue> worker_;
};

// The movie's size for a window: each side rounded down to an even number (4:2:0 video needs it).
std::pair<int, int> evenMovieSize(Size window);

} // namespace kv::platform
