#pragma once
// Recording through GStreamer: <source> ! audioconvert ! audioresample !
// audio/x-raw,format=S16LE,rate=16000,channels=1 ! appsink. The source is the default microphone, or
// a sound file (tests, benchmarks). The pipeline is built element by element: a file name is a
// property value, never part of a pipeline description.

#include "platform/speech/AudioInput.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

typedef struct _GstElement GstElement;

namespace kv::platform {

struct AudioSource {
    // None: the default microphone (autoaudiosrc).
    std::optional<std::filesystem::path> file;
};

class GstAudioCapture final : public AudioInput {
public:
    // Builds the pipeline and starts it; fails with the pipeline's error text when it does not start.
    static std::expected<std::unique_ptr<GstAudioCapture>, std::string> start(const AudioSource& source);
    ~GstAudioCapture() override;
    GstAudioCapture(const GstAudioCapture&) = delete;
    GstAudioCapture& operator=(const GstAudioCapture&) = delete;

    std::expected<AudioChunk, std::string> read(const CancellationToken& cancellation) override;
    void stop() override;

private:
    GstAudioCapture(GstElement* pipeline, GstElement* sink) : pipeline_(pipeline), sink_(sink) {}
    GstElement* pipeline_; // owned
    GstElement* sink_;     // borrowed from the pipeline
    bool stopped_ = false;
};

// True when the system knows at least one audio input device (GstDeviceMonitor, class Audio/Source).
bool hasAudioSourceDevice();

} // namespace kv::platform
