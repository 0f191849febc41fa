/*
 * Turns text into 16-bit samples through espeak-ng, whose state belongs to the process, so one
 * mutex covers both set-up and synthesis. A voice exists only after load() succeeds; synthesize()
 * then sends a Call through the library to deliver(), which hands each chunk to the caller's
 * onSamples.
 */
#include "platform/speech/EspeakVoice.h"

#include <espeak-ng/speak_lib.h>

#include <mutex>

namespace kv::platform {
namespace {

std::mutex synthesiser;

// Milliseconds of audio per callback: short, so that playback starts soon after the call.
constexpr int chunkMilliseconds = 50;

struct Call {
    const std::function<void(std::span<const std::int16_t>)>* onSamples;
    const CancellationToken* cancellation;
};

// Runs inside espeak_Synth with the mutex held, so onSamples must not call synthesize(): the mutex
// is not recursive.
int deliver(short* samples, int count, espeak_EVENT* events) {
    auto* call = events ? static_cast<Call*>(events->user_data) : nullptr;
    if (!call)
        return 0;
    if (call->cancellation->isCancelled())
        return 1; // stops the synthesis
    if (samples && count > 0)
        (*call->onSamples)(std::span<const std::int16_t>(samples, static_cast<std::size_t>(count)));
    return 0;
}

} // namespace

std::expected<std::unique_ptr<EspeakVoice>, std::string> EspeakVoice::load() {
    static std::once_flag once;
    static int rate = -1;
    std::call_once(once, [] {
        std::lock_guard lock(synthesiser);
        rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, chunkMilliseconds, nullptr, 0);
        if (rate > 0) {
            espeak_SetSynthCallback(&deliver);
            espeak_SetVoiceByName("en");
        }
    });
    // The rate is kept from the single attempt, so after a failed first load every later one fails
    // too.
    if (rate <= 0)
        return std::unexpected(std::string("the local voice could not be loaded"));
    return std::unique_ptr<EspeakVoice>(new EspeakVoice(rate));
}

std::expected<void, std::string>
EspeakVoice::synthesize(const std::string& text,
                        const std::function<void(std::span<const std::int16_t>)>& onSamples,
                        const CancellationToken& cancellation) {
    std::lock_guard lock(synthesiser);
    // Can live on the stack because synchronous output makes its last callback before espeak_Synth
    // returns.
    Call call{&onSamples, &cancellation};
    // Plain text: markup in the text is spoken as text, never obeyed.
    const espeak_ERROR result =
        espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &call);
    if (result != EE_OK)
        return std::unexpected(std::string("the local voice failed"));
    return {};
}

} // namespace kv::platform
