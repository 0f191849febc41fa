#pragma once
// The offline recogniser on pocketsphinx with an acoustic model, a language model and a dictionary
// from one model folder (the US English one by default). Opening it only checks the model files;
// the decoder (about a second of loading) is made by the first utterance, on the thread that runs it.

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

    // Fails with a reason when a model file is missing.
    static std::expected<std::unique_ptr<PocketsphinxEngine>, std::string>
    open(const std::filesystem::path& modelFolder = defaultModelFolder);
    ~PocketsphinxEngine() override;
    PocketsphinxEngine(const PocketsphinxEngine&) = delete;
    PocketsphinxEngine& operator=(const PocketsphinxEngine&) = delete;

    std::expected<void, std::string> startUtterance() override;
    void processRaw(std::span<const std::int16_t> samples) override;
    bool inSpeech() const override;
    std::string hypothesis() override;
    std::string endUtterance() override;

private:
    explicit PocketsphinxEngine(std::filesystem::path modelFolder) : modelFolder_(std::move(modelFolder)) {}
    std::expected<void, std::string> loadDecoder();
    std::filesystem::path modelFolder_;
    ps_decoder_s* decoder_ = nullptr;
    bool inUtterance_ = false;
};

} // namespace kv::platform
