#pragma once
// The player on GStreamer: appsrc ! mpegaudioparse ! mpg123audiodec ! audioconvert ! <sink> for MP3,
// appsrc ! rawaudioparse ! audioconvert ! <sink> for 16-bit samples. The sink is the desktop's
// audio output, or a WAV file (tests). Pipelines are built element by element. Its bus is watched on
// the GLib main context, which must run for playbacks to end.

#include "platform/speech/AudioPlayer.h"

#include <filesystem>
#include <memory>
#include <optional>

typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace kv::platform {

struct AudioSink {
    // None: the desktop's audio output (autoaudiosink). A file is written again by each playback.
    std::optional<std::filesystem::path> waveFile;
};

class GstAudioPlayer final : public AudioPlayer {
public:
    explicit GstAudioPlayer(AudioSink sink = {});
    ~GstAudioPlayer() override;
    GstAudioPlayer(const GstAudioPlayer&) = delete;
    GstAudioPlayer& operator=(const GstAudioPlayer&) = delete;

    PlaybackId start(AudioFormat format) override;
    void push(PlaybackId playback, std::string_view bytes) override;
    void finish(PlaybackId playback) override;
    void fail(PlaybackId playback) override;
    void stop() override;

private:
    struct Playback;
    void end(PlaybackEnd how);
    static int onBusMessage(GstBus* bus, GstMessage* message, void* player);

    AudioSink sink_;
    PlaybackId lastId_ = 0;
    std::unique_ptr<Playback> current_;
};

} // namespace kv::platform
