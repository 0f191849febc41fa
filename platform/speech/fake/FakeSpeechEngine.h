#pragma once
// A recogniser that hears words in the sample values: a sample v > 0 is the word vocabulary[v - 1],
// a run of equal samples one spoken word, 0 silence. In speech while the last samples fed are not
// silent.

#include "platform/speech/ISpeechEngine.h"

#include <atomic>
#include <string>
#include <vector>

namespace kv::platform {

class FakeSpeechEngine final : public ISpeechEngine {
public:
    explicit FakeSpeechEngine(std::vector<std::string> vocabulary) : vocabulary_(std::move(vocabulary)) {}

    std::expected<void, std::string> startUtterance() override {
        words_.clear();
        last_ = 0;
        speaking_ = false;
        ++utterancesStarted;
        if (failing)
            return std::unexpected(std::string("no decoder"));
        return {};
    }
    void processRaw(std::span<const std::int16_t> samples) override {
        for (const std::int16_t sample : samples) {
            if (sample > 0 && sample != last_ && static_cast<std::size_t>(sample) <= vocabulary_.size())
                words_.push_back(vocabulary_[sample - 1]);
            last_ = sample;
        }
        if (!samples.empty())
            speaking_ = samples.back() != 0;
    }
    bool inSpeech() const override { return speaking_; }
    std::string hypothesis() override {
        std::string text;
        for (const auto& word : words_)
            text += (text.empty() ? "" : " ") + word;
        return text;
    }
    std::string endUtterance() override {
        ++utterancesEnded;
        speaking_ = false;
        return hypothesis();
    }

    std::atomic<bool> failing{false};
    std::atomic<int> utterancesStarted{0};
    std::atomic<int> utterancesEnded{0};

private:
    std::vector<std::string> vocabulary_;
    std::vector<std::string> words_;
    std::int16_t last_ = 0;
    bool speaking_ = false;
};

} // namespace kv::platform
