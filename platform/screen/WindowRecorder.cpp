#include "platform/screen/WindowRecorder.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace kv::platform {

std::pair<int, int> evenMovieSize(Size window) {
    const int width = std::max(0, static_cast<int>(window.width)) & ~1;
    const int height = std::max(0, static_cast<int>(window.height)) & ~1;
    return {width, height};
}

namespace {

// Copies the part of source that fits into target (a frame of the movie's size); the rest of target
// stays black.
void fitInto(const BgrxFrame& source, BgrxFrame& target) {
    const int rows = std::min(source.height, target.height);
    const int bytes = std::min(source.width, target.width) * 4;
    if (source.width < target.width || source.height < target.height)
        std::fill(target.pixels.begin(), target.pixels.end(), std::uint8_t(0));
    for (int y = 0; y < rows; ++y)
        std::memcpy(target.pixels.data() + std::size_t(y) * std::size_t(target.stride),
                    source.pixels.data() + std::size_t(y) * std::size_t(source.stride), std::size_t(bytes));
}

} // namespace

WindowRecorder::WindowRecorder(WindowRecorderParts parts)
    : parts_(std::move(parts)), clock_(parts_.clock ? *parts_.clock : systemClock()),
      worker_(std::make_unique<WorkQueue>(WorkQueue::Options{.name = "kv-recorder"})) {}

WindowRecorder::~WindowRecorder() {
    alive_->store(false);
    ++generation_;
    captureStop_.cancel();
    // Ends the capture loop and runs a finishing already asked for.
    worker_.reset();
    // A recording still running when the recorder goes (the program quits) is finished, so that
    // the movie so far stays playable.
    if (encoder_)
        if (auto finished = encoder_->finish(); !finished)
            line("[REC] Error stopping stream: " + finished.error());
}

void WindowRecorder::line(const std::string& text) {
    std::ostream& out = parts_.out ? *parts_.out : std::cout;
    out << text << std::endl;
}

void WindowRecorder::startRecording() {
    if (state_ != RecorderState::idle)
        return;
    const auto window = parts_.currentWindow ? parts_.currentWindow() : std::nullopt;
    if (!window) {
        line("[REC] Couldn't get topmost window");
        return;
    }
    state_ = RecorderState::starting;
    const std::uint64_t generation = ++generation_;
    parts_.post([this, alive = alive_, generation, window = *window] {
        if (!alive->load() || generation != generation_ || state_ != RecorderState::starting)
            return;
        auto capture = parts_.openCapture(window);
        if (!capture) {
            line("[REC] Could not find matching window");
            state_ = RecorderState::idle;
            return;
        }
        const auto [width, height] = evenMovieSize((*capture)->size());
        if (width < 2 || height < 2) {
            line("[REC] Could not find matching window");
            state_ = RecorderState::idle;
            return;
        }
        std::error_code ignored;
        std::filesystem::remove(parts_.file, ignored);
        auto encoder = parts_.openEncoder(parts_.file, width, height);
        if (!encoder) {
            line("[REC] Failed to create asset writer: " + encoder.error());
            std::filesystem::remove(parts_.file, ignored);
            state_ = RecorderState::idle;
            return;
        }
        capture_ = std::move(*capture);
        encoder_ = std::move(*encoder);
        movieWidth_ = width;
        movieHeight_ = height;
        movieFrame_ =
            BgrxFrame{width, height, width * 4, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
        frameCount_ = 0;
        lastPushed_ = nullptr;
        startTime_ = clock_.now();
        state_ = RecorderState::recording;
        captureStop_ = CancellationSource();
        line("[REC] Capture started");
        if (parts_.pacing == FramePacing::captureThread)
            worker_->post([this](const CancellationToken& token) { captureLoop(token); },
                          captureStop_.token());
    });
}

void WindowRecorder::stopRecording(std::function<void()> completion) {
    switch (state_) {
    case RecorderState::idle:
    case RecorderState::finishing:
        return;
    case RecorderState::starting:
        // The pending start sees the new generation and does nothing.
        ++generation_;
        state_ = RecorderState::idle;
        if (completion)
            completion();
        return;
    case RecorderState::recording:
        break;
    }
    state_ = RecorderState::finishing;
    captureStop_.cancel();
    // The capture loop ends at its next look at the token; the movie is finished after it on the same
    // serial queue, so the main thread waits for neither.
    const auto stoppedAt = clock_.now();
    worker_->post(
        [this, alive = alive_, stoppedAt, completion = std::move(completion)](const CancellationToken&) {
            holdLastFrameUntil(stoppedAt);
            capture_.reset();
            const auto encoder = std::move(encoder_);
            auto finished = encoder->finish();
            parts_.post([this, alive, finished, completion] {
                if (!alive->load())
                    return;
                if (!finished)
                    line("[REC] Error stopping stream: " + finished.error());
                line("[REC] Recording saved at: " + parts_.file.string());
                state_ = RecorderState::idle;
                if (completion)
                    completion();
            });
        });
}

void WindowRecorder::deliverFrame() {
    if (state_ == RecorderState::recording)
        captureOne();
}

void WindowRecorder::captureLoop(CancellationToken token) {
    auto next = std::chrono::steady_clock::now();
    while (!token.isCancelled()) {
        captureOne();
        next += parts_.frameInterval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now; // behind: the next frame as soon as possible, never a burst to catch up
        if (!token.waitFor(next - now))
            break;
    }
}

void WindowRecorder::captureOne() {
    if (!capture_->grab(frame_))
        return;
    // The first picture stands from the start, as the last one stands until the stop, so that the
    // movie lasts as long as the recording even when the first capture came late (a busy machine).
    const auto time = lastPushed_
                          ? std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - startTime_)
                          : std::chrono::nanoseconds(0);
    const BgrxFrame* frame = &frame_;
    if (frame_.width != movieWidth_ || frame_.height != movieHeight_ || frame_.stride != movieWidth_ * 4) {
        fitInto(frame_, movieFrame_);
        frame = &movieFrame_;
    }
    if (encoder_->push(*frame, time)) {
        ++frameCount_;
        lastPushed_ = frame;
        lastPushedTime_ = time;
    }
}

void WindowRecorder::holdLastFrameUntil(Clock::TimePoint stoppedAt) {
    if (!lastPushed_)
        return;
    // The last picture stands until the stop, so that the movie lasts as long as the recording even
    // when the last captures came late (a busy machine); a frame shows for one frame interval.
    const auto until = std::chrono::duration_cast<std::chrono::nanoseconds>(stoppedAt - startTime_) -
                       std::chrono::nanoseconds(parts_.frameInterval);
    if (until > lastPushedTime_)
        (void)encoder_->push(*lastPushed_, until);
}

} // namespace kv::platform
