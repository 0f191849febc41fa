#include "app/services/voice/SpeechRecognizer.h"

#include "platform/core/MainActor.h"

namespace kv::app {

namespace {
constexpr const char* missingModel = "Its English speech model is missing: install the pocketsphinx-en-us "
                                     "package and start the browser again.";
} // namespace

std::string SpeechRecognizer::message(RecognizerError error) {
    switch (error) {
    case RecognizerError::nilRecognizer:
        return "Can't initialize speech recognizer";
    case RecognizerError::notAuthorizedToRecognize:
        return "Not authorized to recognize speech";
    case RecognizerError::notPermittedToRecord:
        return "Not permitted to record audio";
    case RecognizerError::recognizerIsUnavailable:
        return "Recognizer is unavailable";
    }
    return {};
}

SpeechRecognizer::SpeechRecognizer(Services services)
    : services_(std::move(services)), self_(std::make_shared<SpeechRecognizer*>(this)),
      worker_({.kind = platform::WorkQueue::Kind::serial, .name = "kv-speech"}) {
    if (!services_.toMain)
        services_.toMain = [](std::function<void()> fn) { platform::MainActor::post(std::move(fn)); };
    if (!services_.recognizer)
        publishError(RecognizerError::nilRecognizer, missingModel);
}

SpeechRecognizer::~SpeechRecognizer() {
    cancelTask();
}

void SpeechRecognizer::startTranscribing() {
    cancelTask();
    worker_.post([this](const platform::CancellationToken& job) {
        tearDown();
        if (auto allowed = checkPermissions(); !allowed) {
            publishError(allowed.error(), "Dictation is switched off: set \"allowDictation\" to true in the "
                                          "settings to use it.");
            return;
        }
        beginTranscription(job);
    });
}

void SpeechRecognizer::stopTranscribing() {
    cancelTask();
    worker_.post([this](const platform::CancellationToken&) { tearDown(); });
}

void SpeechRecognizer::waitIdle() {
    worker_.waitIdle();
}

std::expected<void, SpeechRecognizer::RecognizerError> SpeechRecognizer::checkPermissions() {
    if (services_.dictationAllowed && !services_.dictationAllowed())
        return std::unexpected(RecognizerError::notAuthorizedToRecognize);
    return {};
}

void SpeechRecognizer::beginTranscription(const platform::CancellationToken& job) {
    if (!services_.recognizer) {
        publishError(RecognizerError::recognizerIsUnavailable, missingModel);
        return;
    }
    if (services_.audioSourceAvailable && !services_.audioSourceAvailable()) {
        publishError(RecognizerError::recognizerIsUnavailable,
                     "No microphone was found: connect one and try again.");
        return;
    }
    auto audio = services_.startAudio ? services_.startAudio()
                                      : std::unexpected(std::string("No audio input is available"));
    if (!audio) {
        tearDown();
        publishProblem("The microphone could not be recorded: " + audio.error() +
                       ". Check that no other program holds it and try again.");
        return;
    }
    audioEngine_ = std::move(*audio);
    request_ = true;
    platform::CancellationSource task(job);
    {
        std::lock_guard lock(taskMutex_);
        task_ = task;
    }
    recognize(*audioEngine_, task.token());
}

// Runs as the recognition task: every partial result, the final one and a failure pass here.
void SpeechRecognizer::recognize(platform::AudioInput& audio, const platform::CancellationToken& task) {
    platform::ISpeechEngine& engine = *services_.recognizer;
    if (!engine.startUtterance()) {
        audio.stop();
        publishError(RecognizerError::recognizerIsUnavailable,
                     "The speech recogniser did not start: try again, or start the browser again.");
        return;
    }
    std::string published;
    const auto offer = [&](std::string text) {
        if (!text.empty() && text != published) {
            published = text;
            publish(std::move(text));
        }
    };
    std::size_t sincePartial = 0;
    bool heardSpeech = false;
    while (!task.isCancelled()) {
        auto chunk = audio.read(task);
        if (!chunk) {
            // A failure ends the recording; it is not published.
            engine.endUtterance();
            audio.stop();
            return;
        }
        if (chunk->endOfStream)
            break;
        if (chunk->samples.empty())
            continue;
        engine.processRaw(chunk->samples);
        heardSpeech = heardSpeech || engine.inSpeech();
        if (heardSpeech && !engine.inSpeech())
            break; // the utterance ended in silence
        sincePartial += chunk->samples.size();
        if (sincePartial >= partialResultSamples) {
            sincePartial = 0;
            offer(engine.hypothesis());
        }
    }
    offer(engine.endUtterance());
    audio.stop();
}

void SpeechRecognizer::tearDown() {
    cancelTask();
    if (audioEngine_)
        audioEngine_->stop();
    audioEngine_.reset();
    request_ = false;
    std::lock_guard lock(taskMutex_);
    task_.reset();
}

void SpeechRecognizer::cancelTask() {
    std::lock_guard lock(taskMutex_);
    if (task_)
        task_->cancel();
}

void SpeechRecognizer::publish(std::string text) {
    services_.toMain([self = std::weak_ptr(self_), text = std::move(text)] {
        if (auto alive = self.lock())
            (*alive)->transcript.set(text);
    });
}

void SpeechRecognizer::publishError(RecognizerError error, const std::string& advice) {
    publishProblem(message(error) + ". " + advice);
}

void SpeechRecognizer::publishProblem(std::string text) {
    services_.toMain([self = std::weak_ptr(self_), text = std::move(text)] {
        if (auto alive = self.lock())
            (*alive)->problem.set(text);
    });
}

} // namespace kv::app
