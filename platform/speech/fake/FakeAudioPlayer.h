#pragma once
// A player that records what it is given. A finished playback ends when the test says it has
// played (complete).

#include "platform/speech/AudioPlayer.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kv::platform {

class FakeAudioPlayer final : public AudioPlayer {
public:
    PlaybackId start(AudioFormat format) override {
        stop();
        current_ = ++lastId_;
        formats[current_] = format;
        return current_;
    }
    void push(PlaybackId playback, std::string_view bytes) override {
        if (playback == current_)
            played[playback] += bytes;
    }
    void finish(PlaybackId playback) override {
        if (playback == current_)
            finished.push_back(playback);
    }
    void fail(PlaybackId playback) override {
        if (playback == current_)
            end(PlaybackEnd::failed);
    }
    void stop() override {
        if (current_)
            end(PlaybackEnd::stopped);
    }
    // The current playback has played every byte it was given.
    void complete() {
        if (current_)
            end(PlaybackEnd::finished);
    }
    PlaybackId current() const { return current_; }

    std::map<PlaybackId, AudioFormat> formats;
    std::map<PlaybackId, std::string> played;
    std::vector<PlaybackId> finished;
    std::vector<std::pair<PlaybackId, PlaybackEnd>> ends;

private:
    void end(PlaybackEnd how) {
        const PlaybackId playback = std::exchange(current_, 0);
        ends.emplace_back(playback, how);
        ended.emit(playback, how);
    }
    PlaybackId lastId_ = 0;
    PlaybackId current_ = 0;
};

} // namespace kv::platform
