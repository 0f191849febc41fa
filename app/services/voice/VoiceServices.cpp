/*
 * Builds dictation and spoken replies on the real engine, voice and GStreamer pipelines, joined to
 * them through callbacks. The sound files and the recognition engine are settled when a factory
 * runs; the microphone check, the dictation switch, the server and the local voice are looked up
 * when their callback is called. The recogniser keeps a reference to the settings, which must
 * outlive it, while the voice model's client callback holds its own copy of the configuration.
 */
#include "app/services/voice/VoiceServices.h"

#include "llm/Configuration.h"
#include "llm/LLMServer.h"
#include "platform/settings/Settings.h"
#include "platform/speech/EspeakVoice.h"
#include "platform/speech/GstAudioCapture.h"
#include "platform/speech/GstAudioPlayer.h"
#include "platform/speech/PocketsphinxEngine.h"

namespace kv::app {

std::unique_ptr<SpeechRecognizer> makeSpeechRecognizer(const llm::Configuration& configuration,
                                                       const platform::Settings& settings) {
    platform::AudioSource source;
    if (auto file = configuration.setting("voice.audioSource"))
        source.file = *file;
    // An engine that does not open is passed on as null, so the factory still returns a
    // recogniser.
    auto engine = platform::PocketsphinxEngine::open();
    SpeechRecognizer::Services services{
        .recognizer = engine ? std::move(*engine) : nullptr,
        .startAudio = [source]() -> std::expected<std::unique_ptr<platform::AudioInput>, std::string> {
            auto capture = platform::GstAudioCapture::start(source);
            if (!capture)
                return std::unexpected(capture.error());
            return std::move(*capture);
        },
        // A file is always there to read; the microphone needs a device.
        .audioSourceAvailable =
            [fromFile = source.file.has_value()] { return fromFile || platform::hasAudioSourceDevice(); },
        .dictationAllowed = [&settings] { return settings.boolean("allowDictation").value_or(true); },
        .toMain = {},
    };
    return std::make_unique<SpeechRecognizer>(std::move(services));
}

std::unique_ptr<VoiceModel> makeVoiceModel(const llm::Configuration& configuration) {
    platform::AudioSink sink;
    if (auto file = configuration.setting("voice.audioSink"))
        sink.waveFile = *file;
    SpeechOpenAI::Services services{
        .player = std::make_shared<platform::GstAudioPlayer>(sink),
        .client = [configuration]() -> std::shared_ptr<const llm::openai::OpenAIClient> {
            // Worked out from the captured configuration at each call; when it yields no server,
            // the null client leads to the local voice.
            auto server = llm::LLMServer(llm::LLMServer::Kind::openai).configuration(configuration);
            if (!server)
                return nullptr;
            return std::make_shared<llm::openai::OpenAIClient>(std::move(*server));
        },
        // Loaded when a reply is first spoken without a server: most runs never speak one.
        .localVoice = []() -> std::shared_ptr<platform::LocalVoice> {
            auto voice = platform::EspeakVoice::load();
            // A voice that fails to load is reported as null, not as an error.
            return voice ? std::shared_ptr<platform::LocalVoice>(std::move(*voice)) : nullptr;
        },
        .toMain = {},
    };
    return std::make_unique<VoiceModel>(std::make_unique<SpeechOpenAI>(std::move(services)));
}

} // namespace kv::app
