#pragma once
// Dictation as the input field uses it: start and stop, the live transcript, and what the user is
// to read when dictation fails (what failed and what to do). SpeechRecognizer is the one the program
// uses; the chat's tests fake it.

#include "platform/core/Published.h"

#include <string>

namespace kv::app {

class SpeechInput {
public:
    virtual ~SpeechInput() = default;
    // Written on the main thread only.
    platform::Published<std::string> transcript;
    // Each failure, announced even when it repeats the last one; never written into the transcript.
    platform::Published<std::string> problem{std::string(), platform::Announce::always};
    virtual void startTranscribing() = 0;
    virtual void stopTranscribing() = 0;
};

} // namespace kv::app
