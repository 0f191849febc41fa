#pragma once
// The offline recogniser on pocketsphinx with an acoustic model, a language model and a dictionary
// from one model folder (the US English one by default).

#include "platform/speech/ISpeechEngine.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

struct ps_decoder_s;

namespace kv::platform {

class PocketsphinxEngine final : public ISpeechEngine {
public:
    static const std::filesystem::path defaultModelFolder;

    // Fails with a reason when a model file is missing or the decoder cannot be made.
    static std::expected<std::unique_ptr<PocketsphinxEngine>, std::string>
    load(const std::filesystem::path& modelFolder = defaultModelFolder);
    ~PocketsphinxEngine() override;
    PocketsphinxEngine(const PocketsphinxEngine&) = delete;
    PocketsphinxEngine& operator=(const PocketsphinxEngine&) = delete;

    void startUtterance() override;
    void processRaw(std::span<const std::int16_t> samples) override;
    bool inSpeech() const override;
    std::string hypothesis() override;
    std::string endUtterance() override;

private:
    explicit PocketsphinxEngine(ps_decoder_s* decoder) : decoder_(decoder) {}
    ps_decoder_s* decoder_;
    bool inUtterance_ = false;
};

} // namespace kv::platform
