#include "app/services/voice/SpeechRecognizer.h"
#include "app/services/testing/MainQueue.h"

#include "platform/speech/fake/FakeAudioInput.h"
#include "platform/speech/fake/FakeSpeechEngine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kv::app {
namespace {

using platform::AudioChunk;
using platform::FakeAudioInput;
using platform::FakeSpeechEngine;

constexpr std::size_t partial = SpeechRecognizer::partialResultSamples;

using testing::MainQueue;

struct Platform {
    bool recognizer = true;
    bool device = true;
    bool allowed = true;
    std::optional<std::string> audioFailure;
    bool engineFails = false;
};

class SpeechRecognizerTest : public ::testing::Test {
protected:
    void make(Platform setup = {}) {
        auto engine =
            std::make_unique<FakeSpeechEngine>(std::vector<std::string>{"open", "the", "weather", "page"});
        engine_ = engine.get();
        engine_->failing = setup.engineFails;
        recognizer_ = std::make_unique<SpeechRecognizer>(SpeechRecognizer::Services{
            .recognizer = setup.recognizer ? std::move(engine) : nullptr,
            .startAudio = [this,
                           setup]() -> std::expected<std::unique_ptr<platform::AudioInput>, std::string> {
                ++audioStarts_;
                if (setup.audioFailure)
                    return std::unexpected(*setup.audioFailure);
                auto audio = std::make_shared<FakeAudioInput::State>();
                if (script_)
                    script_(*audio);
                std::lock_guard lock(recordingsMutex_);
                recordings_.push_back(audio);
                recordingsChanged_.notify_all();
                return std::make_unique<FakeAudioInput>(audio);
            },
            .audioSourceAvailable = [setup] { return setup.device; },
            .dictationAllowed = [setup] { return setup.allowed; },
            .toMain = [this](std::function<void()> fn) { main_.post(std::move(fn)); },
        });
        recognizer_->transcript.changed().connect([this](const std::string& text) { seen_.push_back(text); });
    }
    // Lets the worker finish what it was handed and applies what it published.
    void settle() {
        recognizer_->waitIdle();
        main_.drain();
    }
    std::string transcript() const { return recognizer_->transcript.get(); }
    // The count-th recording started (from 1), once the worker has started it.
    std::shared_ptr<FakeAudioInput::State> recording(std::size_t count) {
        std::unique_lock lock(recordingsMutex_);
        recordingsChanged_.wait(lock, [&] { return recordings_.size() >= count; });
        return recordings_[count - 1];
    }

    MainQueue main_;
    FakeSpeechEngine* engine_ = nullptr;
    std::function<void(FakeAudioInput::State&)> script_;
    std::mutex recordingsMutex_;
    std::condition_variable recordingsChanged_;
    std::vector<std::shared_ptr<FakeAudioInput::State>> recordings_; // guarded by recordingsMutex_
    int audioStarts_ = 0;
    std::vector<std::string> seen_;
    std::unique_ptr<SpeechRecognizer> recognizer_;
};

TEST_F(SpeechRecognizerTest, EveryFailureIsAProblemWithWhatToDoAndNeverTranscribed) {
    struct Case {
        const char* name;
        Platform setup;
        std::string afterCreation;
        std::string afterStart;
        int audioStarts;
    };
    const std::string missingModel = "Its English speech model is missing: install the pocketsphinx-en-us "
                                     "package and start the browser again.";
    const Case cases[] = {
        {"no recogniser",
         {.recognizer = false},
         "Can't initialize speech recognizer. " + missingModel,
         "Recognizer is unavailable. " + missingModel,
         0},
        {"dictation switched off, checked before the device",
         {.device = false, .allowed = false},
         "",
         "Not authorized to recognize speech. Dictation is switched off: set \"allowDictation\" to true in "
         "the "
         "settings to use it.",
         0},
        {"no audio input device",
         {.device = false},
         "",
         "Recognizer is unavailable. No microphone was found: connect one and try again.",
         0},
        {"recording fails to start",
         {.audioFailure = "Device or resource busy"},
         "",
         "The microphone could not be recorded: Device or resource busy. Check that no other program holds "
         "it "
         "and try again.",
         1},
        {"the recogniser cannot start",
         {.engineFails = true},
         "",
         "Recognizer is unavailable. The speech recogniser did not start: try again, or start the browser "
         "again.",
         1},
    };
    for (const auto& c : cases) {
        audioStarts_ = 0;
        make(c.setup);
        main_.drain();
        EXPECT_EQ(recognizer_->problem.get(), c.afterCreation) << c.name;
        recognizer_->startTranscribing();
        settle();
        EXPECT_EQ(recognizer_->problem.get(), c.afterStart) << c.name;
        EXPECT_EQ(transcript(), "") << c.name << ": the field is left alone";
        EXPECT_EQ(audioStarts_, c.audioStarts) << c.name;
    }
}

TEST_F(SpeechRecognizerTest, PartialResultsThenTheFinalOneWhenTheUtteranceEndsInSilence) {
    script_ = [](FakeAudioInput::State& audio) {
        audio.addSamples(1, partial);     // "open": a partial result
        audio.addSamples(2, partial / 2); // "the": not yet 200 ms since the last partial
        audio.addSamples(3, partial / 2); // "weather": a partial result
        audio.addSamples(4, partial / 4); // "page"
        audio.addSamples(0, partial / 4); // silence ends the utterance: the final result
        audio.addSamples(1, partial);     // never read
    };
    make();
    recognizer_->startTranscribing();
    settle();
    EXPECT_EQ(seen_, (std::vector<std::string>{"open", "open the weather", "open the weather page"}));
    EXPECT_TRUE(recording(1)->isStopped());
    EXPECT_EQ(engine_->utterancesEnded, 1);
}

TEST_F(SpeechRecognizerTest, TheRecordingsEndDecidesWhatIsPublished) {
    struct Case {
        const char* name;
        std::function<void(FakeAudioInput::State&)> script;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"end of the stream gives the final result",
         [](FakeAudioInput::State& audio) {
             audio.addSamples(1, partial);
             audio.addSamples(3, 10);
             audio.addEnd();
         },
         {"open", "open weather"}},
        {"a recording failure ends the recording unpublished",
         [](FakeAudioInput::State& audio) {
             audio.addSamples(1, partial);
             audio.add(std::unexpected(std::string("stream error")));
         },
         {"open"}},
        {"a final result equal to the last partial is not published again",
         [](FakeAudioInput::State& audio) {
             audio.addSamples(1, partial);
             audio.addEnd();
         },
         {"open"}},
    };
    for (const auto& c : cases) {
        seen_.clear();
        recordings_.clear();
        script_ = c.script;
        make();
        recognizer_->startTranscribing();
        settle();
        EXPECT_EQ(seen_, c.seen) << c.name;
        EXPECT_TRUE(recording(1)->isStopped()) << c.name;
    }
}

TEST_F(SpeechRecognizerTest, StoppingPublishesTheFinalResultAndEndsTheRecording) {
    script_ = [](FakeAudioInput::State& audio) { audio.addSamples(1, partial / 2); };
    make();
    recognizer_->startTranscribing();
    recording(1)->waitForReads(2); // the script is read and the recording waits for more
    recognizer_->stopTranscribing();
    settle();
    EXPECT_EQ(seen_, std::vector<std::string>{"open"});
    EXPECT_TRUE(recording(1)->isStopped());

    // Stopping again, and stopping while idle, change nothing.
    recognizer_->stopTranscribing();
    recognizer_->stopTranscribing();
    settle();
    EXPECT_EQ(seen_, std::vector<std::string>{"open"});
    EXPECT_EQ(engine_->utterancesStarted, 1);
}

TEST_F(SpeechRecognizerTest, ANewTranscriptionKeepsTheOldTextUntilItsFirstResult) {
    script_ = [](FakeAudioInput::State& audio) {
        audio.addSamples(1, partial);
        audio.addEnd();
    };
    make();
    recognizer_->startTranscribing();
    settle();
    ASSERT_EQ(transcript(), "open");

    script_ = {};
    recognizer_->startTranscribing();
    recording(2)->waitForReads(1);
    main_.drain();
    EXPECT_EQ(transcript(), "open");
    recording(2)->addSamples(3, partial);
    recording(2)->addEnd();
    settle();
    EXPECT_EQ(transcript(), "weather");
}

TEST_F(SpeechRecognizerTest, StartingWhileRecordingStopsTheRunningTranscriptionFirst) {
    make();
    recognizer_->startTranscribing();
    recording(1)->waitForReads(1);
    recognizer_->startTranscribing();
    recording(2)->waitForReads(1);
    EXPECT_TRUE(recording(1)->isStopped());
    EXPECT_FALSE(recording(2)->isStopped());
    recognizer_->stopTranscribing();
    settle();
    EXPECT_TRUE(recording(2)->isStopped());
    EXPECT_EQ(engine_->utterancesStarted, 2);
}

} // namespace
} // namespace kv::app
