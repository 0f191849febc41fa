#pragma once
// A recording that hands out scripted reads. With nothing scripted, a read waits (like a microphone
// in a quiet room) until more is scripted or the reader is cancelled. Its state outlives the input,
// so a test can look at it after the recogniser dropped the recording.

#include "platform/speech/AudioInput.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace kv::platform {

class FakeAudioInput final : public AudioInput {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::expected<AudioChunk, std::string>> script; // guarded by mutex
        int reads = 0;                                             // guarded by mutex
        bool stopped = false;                                      // guarded by mutex

        void add(std::expected<AudioChunk, std::string> read) {
            std::lock_guard lock(mutex);
            script.push_back(std::move(read));
            changed.notify_all();
        }
        // count samples of one value.
        void addSamples(std::int16_t value, std::size_t count) { add(AudioChunk{std::vector(count, value)}); }
        void addEnd() { add(AudioChunk{.samples = {}, .endOfStream = true}); }
        // Waits until the recording has been read from at least count times, or stopped.
        void waitForReads(int count) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return reads >= count || stopped; });
        }
        bool isStopped() {
            std::lock_guard lock(mutex);
            return stopped;
        }
    };

    explicit FakeAudioInput(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::expected<AudioChunk, std::string> read(const CancellationToken& cancellation) override {
        // Made before the lock is taken and gone after it is released: it takes the lock itself.
        CancellationCallback wake(cancellation, [this] {
            std::lock_guard lock(state_->mutex);
            state_->changed.notify_all();
        });
        return next(cancellation);
    }
    void stop() override {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->changed.notify_all();
    }

private:
    std::expected<AudioChunk, std::string> next(const CancellationToken& cancellation) {
        std::unique_lock lock(state_->mutex);
        ++state_->reads;
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return !state_->script.empty() || cancellation.isCancelled(); });
        if (state_->script.empty())
            return AudioChunk{};
        auto read = std::move(state_->script.front());
        state_->script.pop_front();
        return read;
    }

    std::shared_ptr<State> state_;
};

} // namespace kv::platform
