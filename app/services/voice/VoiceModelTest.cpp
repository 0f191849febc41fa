/*
 * Drives a VoiceModel over a real SpeechOpenAI whose player and local voice are fakes and whose
 * server is a local stub. The fixture's tests call make, speak, then call settle, which waits for
 * the speech work and runs what it posted to the main queue. Only after that do the fake player's
 * records and the ids collected in ended_ show the outcome. A scenario has to be set on the stub
 * before the text is spoken. The last test needs none of this, as its model has no speech output.
 */
#include "app/services/voice/VoiceModel.h"
#include "app/services/testing/MainQueue.h"

#include "platform/speech/fake/FakeAudioPlayer.h"
#include "platform/speech/fake/FakeLocalVoice.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kv::app {
namespace {

using platform::AudioEncoding;
using platform::FakeAudioPlayer;
using platform::FakeLocalVoice;
using platform::LocalVoice;
using platform::PlaybackEnd;
using platform::PlaybackId;

using testing::MainQueue;

nlohmann::json speechRoute(nlohmann::json replies) {
    return {
        {"routes", {{{"method", "POST"}, {"path", "/v1/audio/speech"}, {"replies", std::move(replies)}}}}};
}

class VoiceModelTest : public ::testing::Test {
protected:
    enum class Server { stub, none };
    // Can be called again within a test: assigning model_ destroys the previous model together
    // with the speech it owns. The records in player_ and ended_ stay, so a test that loops over
    // cases has to reset or allow for them.
    void make(Server server, std::shared_ptr<FakeLocalVoice> local = std::make_shared<FakeLocalVoice>()) {
        speech_ = nullptr;
        auto speech = std::make_unique<SpeechOpenAI>(SpeechOpenAI::Services{
            .player = player_,
            .client = [this, server]() -> std::shared_ptr<const llm::openai::OpenAIClient> {
                // A null client is how speech learns that there is no server, which makes it turn
                // to the local voice.
                if (server == Server::none)
                    return nullptr;
                return std::make_shared<llm::openai::OpenAIClient>(
                    llm::openai::OpenAIConfiguration{.token = "sk-test-voice-key",
                                                     .host = "127.0.0.1",
                                                     .port = stub().port(),
                                                     .scheme = "http"});
            },
            .localVoice = [this, local]() -> std::shared_ptr<LocalVoice> {
                // Counts calls of the loader, not uses of the voice, so a test can tell whether
                // the voice is kept after its first load.
                ++voiceLoads_;
                return local;
            },
            .toMain = [this](std::function<void()> fn) { main_.post(std::move(fn)); },
        });
        // Ownership goes to the model on the next line; this pointer is kept only so that settle
        // can wait on the speech, and it is valid no longer than model_.
        speech_ = speech.get();
        model_ = std::make_unique<VoiceModel>(std::move(speech));
        model_->playbackEnded.connect([this](PlaybackId playback) { ended_.push_back(playback); });
    }
    test::StubServer& stub() {
        // Started at first use, so tests without a server run none, and a scenario set before make
        // goes to the same stub that the client later connects to.
        if (!stub_)
            stub_ = std::make_unique<test::StubServer>();
        return *stub_;
    }
    void settle() {
        // Waiting comes first: the speech work posts its results through toMain, and a drain
        // before it is done could miss the late ones.
        speech_->waitIdle();
        main_.drain();
    }

    // The queue, stub and player are declared before model_ and so are destroyed after it, since
    // the speech inside the model uses them through its callbacks.
    MainQueue main_;
    std::unique_ptr<test::StubServer> stub_;
    std::shared_ptr<FakeAudioPlayer> player_ = std::make_shared<FakeAudioPlayer>();
    SpeechOpenAI* speech_ = nullptr;
    std::unique_ptr<VoiceModel> model_;
    std::vector<PlaybackId> ended_;
    int voiceLoads_ = 0;
};

TEST_F(VoiceModelTest, SendsOneSpeechRequestAndPlaysTheReturnedMp3) {
    stub().setScenario(
        speechRoute({{{"body_base64", "SUQzBAAAAAAA"}, {"headers", {{"Content-Type", "audio/mpeg"}}}}}));
    make(Server::stub);
    const PlaybackId playback = model_->speak("Book a table for \"two\" \u00e9");
    settle();

    const auto requests = stub().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/v1/audio/speech");
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer sk-test-voice-key");
    // Compared as text, so the order of the keys and the written form 1.0 count as well as the
    // values.
    EXPECT_EQ(requests[0]["body"],
              "{\"model\":\"tts-1\",\"input\":\"Book a table for \\\"two\\\" \u00e9\",\"voice\":\"nova\","
              "\"response_format\":\"mp3\",\"speed\":1.0}");
    EXPECT_EQ(player_->formats[playback].encoding, AudioEncoding::mp3);
    // The explicit length keeps the zero bytes; built from the literal alone, the string would
    // stop after its first four bytes.
    EXPECT_EQ(player_->played[playback], std::string("ID3\x04\0\0\0\0\0", 9));
    EXPECT_EQ(player_->finished, std::vector<PlaybackId>{playback});
    // Being finished means only that all audio was handed to the player. The end is told when the
    // player completes, which the next line triggers.
    EXPECT_TRUE(ended_.empty());
    player_->complete();
    EXPECT_EQ(ended_, std::vector<PlaybackId>{playback});
    EXPECT_EQ(voiceLoads_, 0); // a server speaks: the local voice is never loaded
}

TEST_F(VoiceModelTest, AFailedRequestPlaysNothingAndEndsThePlayback) {
    struct Case {
        const char* name;
        nlohmann::json reply;
    };
    const Case cases[] = {
        {"refused key", {{"status", 401}, {"json", {{"error", {{"message", "Incorrect API key"}}}}}}},
        {"server error", {{"status", 500}, {"body", "oops"}}},
        {"dropped connection", {{"drop", "before_headers"}}},
    };
    for (const auto& c : cases) {
        stub().setScenario(speechRoute({c.reply}));
        make(Server::stub);
        // The cases share one player and one list of ended ids. The list is cleared so that it can
        // be compared whole, while the player's ends keep growing and are read from the back.
        ended_.clear();
        const PlaybackId playback = model_->speak("hello");
        settle();
        EXPECT_EQ(player_->played.count(playback), 0u) << c.name;
        EXPECT_EQ(ended_, std::vector<PlaybackId>{playback}) << c.name;
        EXPECT_EQ(player_->ends.back(), std::pair(playback, PlaybackEnd::failed)) << c.name;
    }
}

TEST_F(VoiceModelTest, ASecondSpeakStopsTheFirst) {
    stub().setScenario(speechRoute({{{"body", "first"}}, {{"body", "second"}}}));
    make(Server::stub);
    const PlaybackId first = model_->speak("one");
    const PlaybackId second = model_->speak("two");
    settle();
    // Only the first playback has ended: complete is not called here, so the second stays finished
    // but not ended.
    EXPECT_EQ(ended_, std::vector<PlaybackId>{first});
    EXPECT_EQ(player_->played.count(first), 0u);
    EXPECT_FALSE(player_->played[second].empty());
    EXPECT_EQ(player_->finished, std::vector<PlaybackId>{second});
}

TEST_F(VoiceModelTest, StopEndsThePlaybackAndWhatFeedsIt) {
    stub().setScenario(speechRoute({{{"delay_ms", 5000}, {"body", "late"}}}));
    make(Server::stub);
    const PlaybackId playback = model_->speak("slow");
    model_->stopPlayback();
    settle(); // the cancelled request returns at once, not after the stub's delay
    // Exactly one entry: the cancelled request must not report a second end for a playback that
    // the stop already ended.
    EXPECT_EQ(ended_, std::vector<PlaybackId>{playback});
    EXPECT_EQ(player_->played.count(playback), 0u);

    model_->stopPlayback(); // nothing plays: nothing happens
    EXPECT_EQ(ended_.size(), 1u);
}

TEST_F(VoiceModelTest, WithoutAServerTheLocalVoiceSpeaks) {
    struct Case {
        const char* name;
        bool voiceFails;
        bool played;
        std::vector<PlaybackEnd> ends;
    };
    // The first row expects no ends because complete is never called. Its text gives 2 + 5 = 7
    // samples without the space, so 14 bytes.
    const Case cases[] = {
        {"local voice", false, true, {}},
        {"local voice fails", true, false, {PlaybackEnd::failed}},
    };
    for (const auto& c : cases) {
        // A fresh player for each case, because finished and ends are checked whole below. It has
        // to be set before make, which copies the pointer into the services.
        player_ = std::make_shared<FakeAudioPlayer>();
        auto local = std::make_shared<FakeLocalVoice>();
        local->failing = c.voiceFails;
        make(Server::none, local);
        const PlaybackId playback = model_->speak("hi there");
        settle();
        EXPECT_EQ(player_->formats[playback].encoding, AudioEncoding::pcm16) << c.name;
        EXPECT_EQ(player_->formats[playback].sampleRate, 22050) << c.name;
        // Each byte a 16-bit sample: "hi" then "there".
        EXPECT_EQ(player_->played[playback].size(), c.played ? 7u * 2 : 0u) << c.name;
        EXPECT_EQ(player_->finished.size(), c.played ? 1u : 0u) << c.name;
        std::vector<PlaybackEnd> ends;
        for (const auto& [id, how] : player_->ends)
            ends.push_back(how);
        EXPECT_EQ(ends, c.ends) << c.name;
    }
}

TEST_F(VoiceModelTest, TheLocalVoiceLoadsOnceWhenTheFirstTextIsSpokenWithoutAServer) {
    make(Server::none);
    // Making the model loads nothing; the one load counted below comes from speaking and serves
    // both texts.
    EXPECT_EQ(voiceLoads_, 0);
    model_->speak("one");
    const PlaybackId second = model_->speak("two");
    settle();
    EXPECT_EQ(voiceLoads_, 1);
    EXPECT_EQ(player_->finished, std::vector<PlaybackId>{second});
}

TEST(VoiceModelWithoutSpeech, EveryPlaybackEndsAtOnce) {
    VoiceModel model;
    EXPECT_TRUE(model.enabled.get());
    std::vector<PlaybackId> ended;
    // Connected before speaking: without a speech output the end is emitted inside speak itself,
    // and a later listener would miss it.
    model.playbackEnded.connect([&](PlaybackId playback) { ended.push_back(playback); });
    const PlaybackId playback = model.speak("hello");
    EXPECT_EQ(ended, std::vector<PlaybackId>{playback});
}

} // namespace
} // namespace kv::app
