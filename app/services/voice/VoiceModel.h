#pragma once
// Spoken replies on or off (`enabled`, true from the start), and the one speech output the message
// rows share. Main thread only.
//
// `playbackEnded` tells when a playback that `speak` started has ended: played to its end, failed
// (a refused request, no voice), stopped, or replaced by the next one. A row that shows its stop
// control for a playback goes back to its idle control then.

#include "app/services/voice/SpeechOpenAI.h"
#include "platform/core/Published.h"

#include <sigc++/signal.h>

#include <memory>
#include <string>

namespace kv::app {

class VoiceModel {
public:
    // Speaks nothing: every playback ends (failed) at once.
    VoiceModel() = default;
    explicit VoiceModel(std::unique_ptr<SpeechOpenAI> speech);
    ~VoiceModel();
    VoiceModel(const VoiceModel&) = delete;
    VoiceModel& operator=(const VoiceModel&) = delete;

    platform::Published<bool> enabled{true};

    // Starts speaking text (stopping what plays) and returns its playback.
    platform::PlaybackId speak(const std::string& text);
    void stopPlayback();

    sigc::signal<void(platform::PlaybackId)> playbackEnded;

private:
    std::unique_ptr<SpeechOpenAI> speech_;
    platform::PlaybackId lastSilent_ = 0;
    sigc::connection ended_;
};

} // namespace kv::app
