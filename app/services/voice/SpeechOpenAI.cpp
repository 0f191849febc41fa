#include "app/services/voice/SpeechOpenAI.h"

#include "platform/core/MainActor.h"

namespace kv::app {

llm::openai::AudioSpeechQuery SpeechOpenAI::request(const std::string& text) {
    return {.model = "tts-1", .input = text, .voice = "nova", .responseFormat = "mp3", .speed = 1.0};
}

SpeechOpenAI::SpeechOpenAI(Services services)
    : services_(std::move(services)), self_(std::make_shared<SpeechOpenAI*>(this)),
      worker_({.kind = platform::WorkQueue::Kind::serial, .name = "kv-voice"}) {
    if (!services_.toMain)
        services_.toMain = [](std::function<void()> fn) { platform::MainActor::post(std::move(fn)); };
}

SpeechOpenAI::~SpeechOpenAI() {
    cancelFeeding();
}

platform::PlaybackId SpeechOpenAI::speak(const std::string& text) {
    cancelFeeding();
    auto client = services_.client ? services_.client() : nullptr;
    const auto local = client ? nullptr : localVoice();
    const platform::AudioFormat format =
        client || !local ? platform::AudioFormat{.encoding = platform::AudioEncoding::mp3}
                         : platform::AudioFormat{.encoding = platform::AudioEncoding::pcm16,
                                                 .sampleRate = local->sampleRate()};
    const platform::PlaybackId playback = services_.player->start(format);
    feeding_.emplace();
    const platform::CancellationToken token = feeding_->token();
    if (client)
        worker_.post(
            [this, client, playback, text](const platform::CancellationToken& job) {
                speakRemotely(client, playback, text, job);
            },
            token);
    else if (local)
        worker_.post(
            [this, local, playback, text](const platform::CancellationToken& job) {
                speakLocally(local, playback, text, job);
            },
            token);
    else
        services_.player->fail(playback);
    return playback;
}

void SpeechOpenAI::stop() {
    cancelFeeding();
    services_.player->stop();
}

void SpeechOpenAI::waitIdle() {
    worker_.waitIdle();
}

void SpeechOpenAI::speakRemotely(std::shared_ptr<const llm::openai::OpenAIClient> client,
                                 platform::PlaybackId playback, const std::string& text,
                                 const platform::CancellationToken& token) {
    auto audio = llm::openai::audioSpeech(*client, request(text), token);
    services_.toMain([self = std::weak_ptr(self_), playback, audio = std::move(audio)] {
        const auto alive = self.lock();
        if (!alive)
            return;
        auto& player = *(*alive)->services_.player;
        if (!audio) {
            player.fail(playback);
            return;
        }
        player.push(playback, *audio);
        player.finish(playback);
    });
}

std::shared_ptr<platform::LocalVoice> SpeechOpenAI::localVoice() {
    if (!localVoice_)
        localVoice_ = services_.localVoice ? services_.localVoice() : nullptr;
    return *localVoice_;
}

void SpeechOpenAI::speakLocally(const std::shared_ptr<platform::LocalVoice>& voice,
                                platform::PlaybackId playback, const std::string& text,
                                const platform::CancellationToken& token) {
    const auto feed = [this, playback](std::string bytes, bool last, bool failed) {
        services_.toMain([self = std::weak_ptr(self_), playback, bytes = std::move(bytes), last, failed] {
            const auto alive = self.lock();
            if (!alive)
                return;
            auto& player = *(*alive)->services_.player;
            if (failed)
                return player.fail(playback);
            player.push(playback, bytes);
            if (last)
                player.finish(playback);
        });
    };
    const auto spoken = voice->synthesize(
        text,
        [&](std::span<const std::int16_t> samples) {
            feed(std::string(reinterpret_cast<const char*>(samples.data()), samples.size_bytes()), false,
                 false);
        },
        token);
    feed({}, true, !spoken.has_value());
}

void SpeechOpenAI::cancelFeeding() {
    if (feeding_)
        feeding_->cancel();
    feeding_.reset();
}

} // namespace kv::app
