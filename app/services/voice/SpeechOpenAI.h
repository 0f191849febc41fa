#pragma once
// Spoken replies: speaks a text through the hosted text-to-speech model of the configured
// OpenAI-compatible server, or, when no server or key is configured, through the local voice, into
// one shared player. A new text stops the playback of the one before; stop cancels the request and
// the playback. The request runs on a worker; the player is fed on the main thread.
//
// A failed request is reported nowhere but in the playback's end (failed): nothing plays. The key
// stays in the request header; no text of the request reaches a log.

#include "llm/openai/AudioSpeech.h"
#include "platform/core/WorkQueue.h"
#include "platform/speech/AudioPlayer.h"
#include "platform/speech/LocalVoice.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kv::app {

class SpeechOpenAI {
public:
    struct Services {
        std::shared_ptr<platform::AudioPlayer> player;
        // The client of the configured server; none when no server or key is configured.
        std::function<std::shared_ptr<const llm::openai::OpenAIClient>()> client;
        // Loads the voice used without a server, when the first text is spoken that way (once); none,
        // or a voice that does not load, speaks nothing then.
        std::function<std::shared_ptr<platform::LocalVoice>()> localVoice;
        // Runs a function on the main thread later; MainActor::post when none.
        std::function<void(std::function<void()>)> toMain;
    };

    // The request sent for a text.
    static llm::openai::AudioSpeechQuery request(const std::string& text);

    explicit SpeechOpenAI(Services services);
    ~SpeechOpenAI();
    SpeechOpenAI(const SpeechOpenAI&) = delete;
    SpeechOpenAI& operator=(const SpeechOpenAI&) = delete;

    // Main thread. Returns at once with the playback that will speak text.
    platform::PlaybackId speak(const std::string& text);
    // Main thread. Stops the playback and the request or synthesis feeding it.
    void stop();

    // Waits until no request or synthesis runs (tests).
    void waitIdle();

    platform::AudioPlayer& player() { return *services_.player; }

private:
    void speakRemotely(std::shared_ptr<const llm::openai::OpenAIClient> client, platform::PlaybackId playback,
                       const std::string& text, const platform::CancellationToken& token);
    void speakLocally(const std::shared_ptr<platform::LocalVoice>& voice, platform::PlaybackId playback,
                      const std::string& text, const platform::CancellationToken& token);
    // The local voice, loaded on the first call. Main thread.
    std::shared_ptr<platform::LocalVoice> localVoice();
    void cancelFeeding();

    Services services_;
    std::optional<platform::CancellationSource> feeding_;             // main thread
    std::optional<std::shared_ptr<platform::LocalVoice>> localVoice_; // main thread; loaded or not
    std::shared_ptr<SpeechOpenAI*> self_;
    platform::WorkQueue worker_; // last: joined first
};

} // namespace kv::app
