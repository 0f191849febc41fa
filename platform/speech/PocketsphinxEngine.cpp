/*
 * Recognises speech with a pocketsphinx decoder that is loaded on first use. open checks that the
 * model files exist, and startUtterance loads the decoder if there is none, then begins an
 * utterance. Samples are accepted only between startUtterance and endUtterance, which inUtterance_
 * tracks, while hypothesis can also be read afterwards.
 */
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
PocketsphinxEngine::open(const std::filesystem::path& modelFolder) {
    for (const auto& part :
         {modelFolder / "en-us" / "mdef", modelFolder / "en-us.lm.bin", modelFolder / "cmudict-en-us.dict"}) {
        // With an error code exists does not throw; a path that cannot be examined counts as
        // missing.
        std::error_code error;
        if (!std::filesystem::exists(part, error))
            return std::unexpected("missing speech model file " + part.string());
    }
    return std::unique_ptr<PocketsphinxEngine>(new PocketsphinxEngine(modelFolder));
}

// On failure decoder_ stays null, so the next startUtterance tries to load again.
std::expected<void, std::string> PocketsphinxEngine::loadDecoder() {
    const auto acoustic = modelFolder_ / "en-us";
    const auto language = modelFolder_ / "en-us.lm.bin";
    const auto dictionary = modelFolder_ / "cmudict-en-us.dict";
    std::unique_ptr<cmd_ln_t, ConfigFree> config(
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", language.c_str(), "-dict",
                    dictionary.c_str(), "-logfn", "/dev/null", nullptr));
    if (!config)
        return std::unexpected(std::string("the speech model settings were refused"));
    // The decoder keeps its own reference to the settings.
    decoder_ = ps_init(config.get());
    if (!decoder_)
        return std::unexpected("the speech model in " + modelFolder_.string() + " could not be loaded");
    return {};
}

PocketsphinxEngine::~PocketsphinxEngine() {
    if (!decoder_)
        return;
    // An utterance still open is closed before the decoder is freed.
    if (inUtterance_)
        ps_end_utt(decoder_);
    ps_free(decoder_);
}

std::expected<void, std::string> PocketsphinxEngine::startUtterance() {
    if (!decoder_)
        if (auto loaded = loadDecoder(); !loaded)
            return loaded;
    // Starting again without endUtterance drops the open utterance; its result is not returned.
    if (inUtterance_)
        ps_end_utt(decoder_);
    // ps_start_utt returns 0 on success. After a failure inUtterance_ is false, so processRaw
    // ignores samples.
    inUtterance_ = ps_start_utt(decoder_) == 0;
    if (!inUtterance_)
        return std::unexpected(std::string("the recogniser could not start"));
    return {};
}

void PocketsphinxEngine::processRaw(std::span<const std::int16_t> samples) {
    // The two FALSE arguments ask for the search to run right away and say that this block is not
    // the whole utterance.
    if (inUtterance_ && !samples.empty())
        ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
}

bool PocketsphinxEngine::inSpeech() const {
    return inUtterance_ && ps_get_in_speech(decoder_) != 0;
}

std::string PocketsphinxEngine::hypothesis() {
    if (!decoder_)
        return {};
    int32 score = 0;
    const char* text = ps_get_hyp(decoder_, &score);
    // pocketsphinx gives null when it has no hypothesis, and a std::string must not be built from
    // null.
    return text ? text : "";
}

std::string PocketsphinxEngine::endUtterance() {
    // Without an open utterance this returns the last result again, or an empty text if no decoder
    // was loaded.
    if (!inUtterance_)
        return hypothesis();
    ps_end_utt(decoder_);
    inUtterance_ = false;
    return hypothesis();
}

} // namespace kv::platform
