#pragma once
// Dictation: turns recorded speech into text with the offline recogniser and publishes the best
// transcription so far in `transcript`, and a failure, with what to do about it, in `problem`.
//
// An actor: its own serial worker runs the permission check, the start, the recognition and the
// tear-down, and alone touches the recogniser, the recording and the running task. The recognition
// reads the recording in short waits, feeds the recogniser and publishes a partial result for every
// 200 ms of audio whose text changed, and the final result when the utterance ends (trailing
// silence), the recording ends, or dictation is stopped. Every text reaches `transcript` and
// `problem` through the main thread. A failure while recording ends the recording and is not published.
//
// How the permission checks map to this platform: no recogniser (its model is missing) gives
// nilRecognizer at creation; the user setting "allowDictation" set to false gives
// notAuthorizedToRecognize; no audio input device gives recognizerIsUnavailable when starting; a
// recording that fails to start is torn down and its error text published. Nothing asks for
// microphone access here, so notPermittedToRecord does not occur.

#include "app/services/voice/SpeechInput.h"
#include "platform/core/WorkQueue.h"
#include "platform/speech/AudioInput.h"
#include "platform/speech/ISpeechEngine.h"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kv::app {

class SpeechRecognizer final : public SpeechInput {
public:
    enum class RecognizerError {
        nilRecognizer,
        notAuthorizedToRecognize,
        notPermittedToRecord,
        recognizerIsUnavailable
    };
    static std::string message(RecognizerError error);

    // Audio between two partial results: 200 ms at the recogniser's sample rate.
    static constexpr std::size_t partialResultSamples = platform::speechSampleRate / 5;

    struct Services {
        // The recogniser; none when the platform cannot provide one.
        std::unique_ptr<platform::ISpeechEngine> recognizer;
        // Starts a recording, or says why it could not.
        std::function<std::expected<std::unique_ptr<platform::AudioInput>, std::string>()> startAudio;
        // Whether there is anything to record from. Called on the worker.
        std::function<bool()> audioSourceAvailable;
        // The user's permission to dictate. Called on the worker.
        std::function<bool()> dictationAllowed;
        // Runs a function on the main thread later; MainActor::post when none.
        std::function<void(std::function<void()>)> toMain;
    };

    explicit SpeechRecognizer(Services services);
    ~SpeechRecognizer() override;
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // Main thread. Starting while a transcription runs stops it first.
    void startTranscribing() override;
    // Main thread. Ends the running transcription (its final result is still published); nothing
    // changes when none runs.
    void stopTranscribing() override;

    // Waits until the worker is idle: every start, stop and recognition handed to it has ended.
    void waitIdle();

private:
    std::expected<void, RecognizerError> checkPermissions();
    void beginTranscription(const platform::CancellationToken& job);
    void recognize(platform::AudioInput& audio, const platform::CancellationToken& task);
    void tearDown();
    void cancelTask();
    void publish(std::string text);
    // The failure's message followed by what the user can do.
    void publishError(RecognizerError error, const std::string& advice);
    void publishProblem(std::string text);

    Services services_;
    // The actor's state, touched on the worker only.
    std::shared_ptr<platform::AudioInput> audioEngine_;
    bool request_ = false;
    // The running task's source: cancelled from the main thread too.
    std::mutex taskMutex_;
    std::optional<platform::CancellationSource> task_; // guarded by taskMutex_
    // Posted texts check it: none arrives once this object is gone.
    std::shared_ptr<SpeechRecognizer*> self_;
    platform::WorkQueue worker_; // last: joined first
};

} // namespace kv::app
