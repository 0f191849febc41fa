/*
 * Passes speaking and stopping to the speech output when there is one and relays its player's
 * ends; without one, speak ends each playback itself.
 */
#include "app/services/voice/VoiceModel.h"

namespace kv::app {

VoiceModel::VoiceModel(std::unique_ptr<SpeechOpenAI> speech) : speech_(std::move(speech)) {
    if (speech_)
        ended_ = speech_->player().ended.connect(
            [this](platform::PlaybackId playback, platform::PlaybackEnd) { playbackEnded.emit(playback); });
}

VoiceModel::~VoiceModel() {
    // The player is shared and may outlive this model, so it must stop calling into it.
    ended_.disconnect();
}

platform::PlaybackId VoiceModel::speak(const std::string& text) {
    if (speech_)
        return speech_->speak(text);
    const platform::PlaybackId playback = ++lastSilent_;
    // Emitted before the return, so listeners hear the end before the caller has the id.
    playbackEnded.emit(playback);
    return playback;
}

void VoiceModel::stopPlayback() {
    if (speech_)
        speech_->stop();
}

} // namespace kv::app
