#pragma once
// Dictation as the input field uses it: start and stop, and the live transcript ("<< message >>"
// when recognition fails). Stand-in until the voice module lands; tests and the view host use
// fake/FakeSpeechRecognizer.

#include "platform/core/Published.h"

#include <string>

namespace kv::app {

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    platform::Published<std::string> transcript;
    virtual void startTranscribing() = 0;
    virtual void stopTranscribing() = 0;
};

} // namespace kv::app
