#pragma once
// A local voice that "speaks" each byte of the text as one sample of its value, in one chunk per
// word, or fails when told to.

#include "platform/speech/LocalVoice.h"

#include <sstream>
#include <vector>

namespace kv::platform {

class FakeLocalVoice final : public LocalVoice {
public:
    int sampleRate() const override { return 22050; }
    std::expected<void, std::string>
    synthesize(const std::string& text, const std::function<void(std::span<const std::int16_t>)>& onSamples,
               const CancellationToken& cancellation) override {
        if (failing)
            return std::unexpected(std::string("no voice"));
        std::istringstream words(text);
        for (std::string word; words >> word && !cancellation.isCancelled();) {
            std::vector<std::int16_t> samples(word.begin(), word.end());
            onSamples(samples);
        }
        return {};
    }
    bool failing = false;
};

} // namespace kv::platform
