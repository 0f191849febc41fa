#pragma once
// A speech decoder fed with 16 kHz mono 16-bit samples, one utterance at a time: start, feed audio,
// read the best hypothesis so far as often as wanted, end to get the final one. Not thread-safe: one
// thread drives an engine at a time.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kv::platform {

inline constexpr int speechSampleRate = 16000;

class ISpeechEngine {
public:
    virtual ~ISpeechEngine() = default;
    // Fails with a reason when the decoder cannot run.
    virtual std::expected<void, std::string> startUtterance() = 0;
    virtual void processRaw(std::span<const std::int16_t> samples) = 0;
    // True while the samples fed last hold speech (after it began and before the trailing silence).
    virtual bool inSpeech() const = 0;
    // The best transcription of the utterance so far; empty when nothing was recognised yet.
    virtual std::string hypothesis() = 0;
    // Ends the utterance and returns its final transcription.
    virtual std::string endUtterance() = 0;
};

} // namespace kv::platform
