#include "platform/speech/PocketsphinxEngine.h"

#include <pocketsphinx.h>

namespace kv::platform {

const std::filesystem::path PocketsphinxEngine::defaultModelFolder = "/usr/share/pocketsphinx/model/en-us";

namespace {

struct ConfigFree {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};

} // namespace

std::expected<std::unique_ptr<PocketsphinxEngine>, std::string>
PocketsphinxEngine::load(const std::filesystem::path& modelFolder) {
    const auto acoustic = modelFolder / "en-us";
    const auto language = modelFolder / "en-us.lm.bin";
    const auto dictionary = modelFolder / "cmudict-en-us.dict";
    for (const auto& part : {acoustic / "mdef", language, dictionary}) {
        std::error_code error;
        if (!std::filesystem::exists(part, error))
            return std::unexpected("missing speech model file " + part.string());
    }
    std::unique_ptr<cmd_ln_t, ConfigFree> config(
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", language.c_str(), "-dict",
                    dictionary.c_str(), "-logfn", "/dev/null", nullptr));
    if (!config)
        return std::unexpected(std::string("the speech model settings were refused"));
    // The decoder keeps its own reference to the settings.
    ps_decoder_t* decoder = ps_init(config.get());
    if (!decoder)
        return std::unexpected("the speech model in " + modelFolder.string() + " could not be loaded");
    return std::unique_ptr<PocketsphinxEngine>(new PocketsphinxEngine(decoder));
}

PocketsphinxEngine::~PocketsphinxEngine() {
    if (inUtterance_)
        ps_end_utt(decoder_);
    ps_free(decoder_);
}

void PocketsphinxEngine::startUtterance() {
    if (inUtterance_)
        ps_end_utt(decoder_);
    inUtterance_ = ps_start_utt(decoder_) == 0;
}

void PocketsphinxEngine::processRaw(std::span<const std::int16_t> samples) {
    if (inUtterance_ && !samples.empty())
        ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
}

bool PocketsphinxEngine::inSpeech() const {
    return inUtterance_ && ps_get_in_speech(decoder_) != 0;
}

std::string PocketsphinxEngine::hypothesis() {
    int32 score = 0;
    const char* text = ps_get_hyp(decoder_, &score);
    return text ? text : "";
}

std::string PocketsphinxEngine::endUtterance() {
    if (!inUtterance_)
        return hypothesis();
    ps_end_utt(decoder_);
    inUtterance_ = false;
    return hypothesis();
}

} // namespace kv::platform
