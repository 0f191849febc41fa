// Dictation and spoken replies through the real recogniser, voice and GStreamer pipelines: speech
// made with espeak-ng at test time is read from a file, replies are written to a WAV file.

#include "app/services/voice/VoiceServices.h"

#include "llm/Configuration.h"
#include "platform/core/MainActor.h"
#include "platform/settings/Settings.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// Runs a program with fixed arguments; fails the test when it does not succeed.
void run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    gint status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(
        nullptr, argv.data(), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
        nullptr, nullptr, nullptr, &status, &error);
    if (error)
        g_error_free(error);
    ASSERT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << arguments.front();
}

// The espeak-ng voice and speed that the recogniser understands best (measured: see the test).
void speakToWave(const std::string& text, const std::filesystem::path& wave) {
    run({"espeak-ng", "-v", "en-us", "-s", "160", "-w", wave.string(), text});
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Seconds of audio in a WAV file written by espeak-ng or GStreamer's wavenc (44-byte header).
double waveSeconds(const std::filesystem::path& path) {
    const std::string bytes = readFile(path);
    if (bytes.size() <= 44)
        return 0;
    std::uint32_t byteRate = 0;
    std::memcpy(&byteRate, bytes.data() + 28, 4);
    return byteRate ? double(bytes.size() - 44) / byteRate : 0;
}

// Runs the main loop until done holds or the time runs out.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    return done();
}

std::set<std::string> words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), {}};
}

class VoiceDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { platform::MainActor::adoptCurrentThread(); }
    test::TempDir dir_;
};

TEST_F(VoiceDesktopTest, DictationFromASoundFileGivesPartialResultsThenTheFinalText) {
    // What the recogniser made of these utterances when measured: "oh the weather do you do" and
    // "looked at eagle or two". The synthetic voice is far from a person's, so one shared word is
    // the bar.
    constexpr std::size_t sharedWords = 1;
    const auto wave = dir_ / "utterance.wav";
    platform::Settings settings(dir_ / "settings.json");
    const llm::Configuration configuration(
        llm::fixedConfigurationSources({{"voice.audioSource", wave.string()}}, {}));
    // One recogniser for every utterance: loading the model is the slow part.
    auto recognizer = makeSpeechRecognizer(configuration, settings);
    std::vector<std::string> seen;
    recognizer->transcript.changed().connect([&](const std::string& text) { seen.push_back(text); });
    const auto dictate = [&] {
        seen.clear();
        recognizer->startTranscribing();
        recognizer->waitIdle(); // the file is read to its end
        pumpUntil([] { return !g_main_context_pending(nullptr); });
    };

    for (const std::string sentence : {"open the weather page", "book a table for two"}) {
        speakToWave(sentence, wave);
        dictate();
        ASSERT_GE(seen.size(), 2u) << sentence << ": partial results come before the final one";
        std::size_t shared = 0;
        for (const auto& word : words(seen.back()))
            shared += words(sentence).count(word);
        EXPECT_GE(shared, sharedWords) << sentence << " heard as " << seen.back();
    }

    // The user's switch refuses dictation.
    settings.set("allowDictation", false);
    dictate();
    EXPECT_TRUE(seen.empty()) << "nothing is transcribed";
    EXPECT_TRUE(recognizer->problem.get().starts_with("Not authorized to recognize speech. "))
        << recognizer->problem.get();
}

TEST_F(VoiceDesktopTest, SpokenRepliesReachTheSink) {
    // A reply of about a second, as the hosted model would send it.
    const auto speech = dir_ / "reply.wav";
    const auto mp3 = dir_ / "reply.mp3";
    speakToWave("the table is booked for two", speech);
    run({"gst-launch-1.0", "-q", "filesrc", "location=" + speech.string(), "!", "wavparse", "!",
         "audioconvert", "!", "lamemp3enc", "!", "filesink", "location=" + mp3.string()});
    const double replySeconds = waveSeconds(speech);
    ASSERT_GT(replySeconds, 0.8);
    gchar* encoded =
        g_base64_encode(reinterpret_cast<const guchar*>(readFile(mp3).data()), readFile(mp3).size());
    const std::string mp3Base64 = encoded;
    g_free(encoded);

    test::StubServer stub;
    stub.setScenario(
        {{"routes",
          {{{"method", "POST"},
            {"path", "/v1/audio/speech"},
            {"replies",
             {{{"body_base64", mp3Base64}, {"headers", {{"Content-Type", "audio/mpeg"}}}},
              {{"status", 401}, {"json", {{"error", {{"message", "Incorrect API key"}}}}}}}}}}}});
    struct Case {
        const char* name;
        bool key;
        double minSeconds;
        double maxSeconds;
    };
    const Case cases[] = {
        {"the server's MP3", true, replySeconds * 0.85, replySeconds * 1.15},
        {"a refused key plays nothing", true, 0, 0},
        {"without a key the local voice speaks", false, 0.5, 5},
    };
    for (const auto& c : cases) {
        const auto sink = dir_ / "played.wav";
        std::filesystem::remove(sink);
        std::map<std::string, std::string> secrets;
        if (c.key)
            secrets["llm.openai.apiKey"] = "sk-test-voice-key";
        const llm::Configuration configuration(
            llm::fixedConfigurationSources({{"voice.audioSink", sink.string()},
                                            {"llm.openai.host", "127.0.0.1"},
                                            {"llm.openai.port", std::to_string(stub.port())},
                                            {"llm.openai.scheme", "http"}},
                                           secrets));
        auto voice = makeVoiceModel(configuration);
        bool ended = false;
        voice->playbackEnded.connect([&](platform::PlaybackId) { ended = true; });
        voice->speak("The table is booked for two.");
        ASSERT_TRUE(pumpUntil([&] { return ended; })) << c.name;
        const double played = waveSeconds(sink);
        EXPECT_GE(played, c.minSeconds) << c.name;
        EXPECT_LE(played, c.maxSeconds) << c.name;
    }
}

} // namespace
} // namespace kv::app
