#pragma once
// One audio output that plays one stream at a time: a new playback first stops the one before it.
// The bytes of a playback arrive while it plays (push), then its end (finish) or a failure (fail).
// Every playback ends exactly once, and `ended` tells how. Main thread only.

#include <sigc++/signal.h>

#include <cstdint>
#include <string_view>

namespace kv::platform {

enum class AudioEncoding { mp3, pcm16 };

struct AudioFormat {
    AudioEncoding encoding = AudioEncoding::mp3;
    // pcm16 only: mono samples per second.
    int sampleRate = 0;
};

enum class PlaybackEnd {
    finished, // every byte played
    failed,   // the stream failed, or the output did
    stopped,  // stopped, or replaced by a new playback
};

using PlaybackId = std::uint64_t;

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    // Stops the current playback, then starts a new one waiting for its bytes.
    virtual PlaybackId start(AudioFormat format) = 0;
    // The calls below do nothing for a playback that has ended.
    virtual void push(PlaybackId playback, std::string_view bytes) = 0;
    // No more bytes: the playback ends (finished) once they have played.
    virtual void finish(PlaybackId playback) = 0;
    // The stream failed: the playback ends at once (failed); what was not yet played never is.
    virtual void fail(PlaybackId playback) = 0;
    // Stops the current playback, if any.
    virtual void stop() = 0;

    sigc::signal<void(PlaybackId, PlaybackEnd)> ended;
};

} // namespace kv::platform
