#pragma once
// Stand-ins until the voice and speech pieces land: each holds what the shell
// and the views read of it today, behind the name and the fields the composition root gives it.

#include "app/chat/SpeechRecognizer.h"
#include "platform/core/Published.h"

#include <functional>
#include <string>

namespace kv::app {

// Spoken replies on or off.
struct VoiceModel {
    platform::Published<bool> enabled{true};
};

// Speech input as the chat input uses it: dictation starts and stops without ever hearing
// anything, so the transcript stays as it is.
class SilentSpeechRecognizer final : public SpeechRecognizer {
public:
    void startTranscribing() override {}
    void stopTranscribing() override {}
};

} // namespace kv::app
