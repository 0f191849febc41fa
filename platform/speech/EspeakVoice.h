#pragma once
// The local voice on espeak-ng. The synthesiser is one per process: calls from several voices or
// threads take turns.

#include "platform/speech/LocalVoice.h"

#include <expected>
#include <memory>
#include <string>

namespace kv::platform {

class EspeakVoice final : public LocalVoice {
public:
    // Fails when espeak-ng or its voice data cannot be loaded.
    static std::expected<std::unique_ptr<EspeakVoice>, std::string> load();

    int sampleRate() const override { return sampleRate_; }
    std::expected<void, std::string>
    synthesize(const std::string& text, const std::function<void(std::span<const std::int16_t>)>& onSamples,
               const CancellationToken& cancellation) override;

private:
    explicit EspeakVoice(int sampleRate) : sampleRate_(sampleRate) {}
    int sampleRate_;
};

} // namespace kv::platform
