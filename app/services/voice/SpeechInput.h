#pragma once
// Dictation as the input field uses it: start and stop, and the live transcript ("<< message >>"
// when recognition fails). SpeechRecognizer is the one the program uses; the chat's tests fake it.

#include "platform/core/Published.h"

#include <string>

namespace kv::app {

class SpeechInput {
public:
    virtual ~SpeechInput() = default;
    // Written on the main thread only.
    platform::Published<std::string> transcript;
    virtual void startTranscribing() = 0;
    virtual void stopTranscribing() = 0;
};

} // namespace kv::app
