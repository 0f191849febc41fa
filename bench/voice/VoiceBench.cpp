// Dictation and the local voice, each beside the public tool on the same input in the same run:
//   a five-second utterance (espeak-ng, resampled to 16 kHz) through the capture pipeline and the
//   recogniser: real-time factor (goal <= 0.3) and time to the first partial result (goal <= 500 ms),
//   beside `pocketsphinx_continuous -infile` on the same WAV;
//   the local voice: time to the first audio (goal <= 200 ms), beside `espeak-ng --stdout`.

#include "platform/speech/EspeakVoice.h"
#include "platform/speech/GstAudioCapture.h"
#include "platform/speech/PocketsphinxEngine.h"
#include "tests/support/RunProgram.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using kv::platform::speechSampleRate;

// Runs two independent comparisons, dictation and then the local voice, and prints the figures for
// each. Dictation makes a WAV file, streams it through capture into the recogniser and then gives
// the same file to the command-line tool. The voice part times the first callback with samples
// against the first bytes from a spawned espeak-ng. Both use a steady clock and report a failed
// setup by printing a line and returning, so main still reaches its cleanup.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const char* utterance = "please open the weather page for london and then book a table for two at eight "
                        "tonight near the river";

void dictation(const std::filesystem::path& folder) {
    const auto spoken = folder / "spoken.wav";
    const auto wave = folder / "utterance16k.wav";
    // The first command writes speech at the synthesiser's own rate; the second converts it to
    // 16-bit mono at 16 kHz. The conversion is not tried when the first fails.
    if (!kv::test::runProgram({"espeak-ng", "-v", "en-us", "-s", "160", "-w", spoken.string(), utterance}) ||
        !kv::test::runProgram({"gst-launch-1.0", "-q", "filesrc", "location=" + spoken.string(), "!",
                               "wavparse", "!", "audioconvert", "!", "audioresample", "!",
                               "audio/x-raw,format=S16LE,rate=16000,channels=1", "!", "wavenc", "!",
                               "filesink", "location=" + wave.string()})) {
        std::printf("dictation: could not make the utterance\n");
        return;
    }
    // Subtracts the 44-byte WAV header and divides by two bytes per sample: at 16,000 samples a
    // second, a file of 160,044 bytes lasts 5 seconds.
    const double audioSeconds = double(std::filesystem::file_size(wave) - 44) / (2 * speechSampleRate);

    auto loadStart = Clock::now();
    auto engine = kv::platform::PocketsphinxEngine::open();
    // A first utterance without audio is started and ended here, so its cost falls under model
    // load and not under recognition.
    if (!engine || !(*engine)->startUtterance()) {
        std::printf("dictation: the recogniser did not start\n");
        return;
    }
    (*engine)->endUtterance();
    const double loadMs = millisecondsSince(loadStart);
    // The clock starts before the capture is opened, so opening it counts towards both the first
    // partial and the recognition time.
    const auto start = Clock::now();
    auto capture = kv::platform::GstAudioCapture::start({.file = wave});
    if (!capture) {
        std::printf("dictation: %s\n", capture.error().c_str());
        return;
    }
    (*engine)->startUtterance();
    double firstPartialMs = -1;
    std::size_t sincePartial = 0;
    for (;;) {
        auto chunk = (*capture)->read({});
        // A read error ends the loop just as the end of the stream does.
        if (!chunk || chunk->endOfStream)
            break;
        (*engine)->processRaw(chunk->samples);
        sincePartial += chunk->samples.size();
        // Asks for a hypothesis only after another fifth of a second of audio, 3,200 samples at 16
        // kHz, and stops asking once one has text. If none ever does, the time stays at -1 and is
        // printed so.
        if (firstPartialMs < 0 && sincePartial >= speechSampleRate / 5) {
            sincePartial = 0;
            if (!(*engine)->hypothesis().empty())
                firstPartialMs = millisecondsSince(start);
        }
    }
    // Ending the utterance yields the final text, and its cost belongs to the recognition time.
    const std::string text = (*engine)->endUtterance();
    const double ourMs = millisecondsSince(start);

    const auto toolStart = Clock::now();
    const bool toolRan = kv::test::runProgram({"pocketsphinx_continuous", "-infile", wave.string()});
    const double toolMs = millisecondsSince(toolStart);

    std::printf("dictation: %.2f s of speech\n", audioSeconds);
    // The real-time factor is processing time over speech length: 1,500 ms for 5 seconds gives
    // 0.300. Model load is left out here but included in the tool's figure below.
    std::printf(
        "  ours: model load %.0f ms, recognition %.0f ms, real-time factor %.3f, first partial %.0f ms\n",
        loadMs, ourMs, ourMs / 1000 / audioSeconds, firstPartialMs);
    std::printf("  heard: %s\n", text.c_str());
    std::printf(
        "  pocketsphinx_continuous -infile: %.0f ms with its model load (%s), real-time factor %.3f\n",
        toolMs, toolRan ? "ok" : "failed", toolMs / 1000 / audioSeconds);
}

void localVoice() {
    const std::string text = "The table is booked for two at eight tonight.";
    auto voice = kv::platform::EspeakVoice::load();
    if (!voice) {
        std::printf("local voice: %s\n", voice.error().c_str());
        return;
    }
    const auto start = Clock::now();
    double firstMs = -1;
    (*voice)->synthesize(text,
                         [&](std::span<const std::int16_t>) {
                             // Only the first call sets the time; later audio leaves it alone.
                             if (firstMs < 0)
                                 firstMs = millisecondsSince(start);
                         },
                         {});
    const double allMs = millisecondsSince(start);

    // Held in strings because the argument array needs writable, null-terminated characters that
    // live until the spawn.
    std::string program = "espeak-ng", flag = "--stdout", spoken = text;
    char* argv[] = {program.data(), flag.data(), spoken.data(), nullptr};
    const auto toolStart = Clock::now();
    double toolFirstMs = -1;
    GPid pid = 0;
    gint output = -1;
    // The child is left unreaped so that waitpid below can collect it.
    if (g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                 GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                 nullptr, &pid, nullptr, &output, nullptr, nullptr)) {
        char buffer[4096];
        // Reads on to the end after the first bytes, so the child does not block on a full pipe
        // before the wait for its exit.
        for (ssize_t got; (got = read(output, buffer, sizeof buffer)) > 0;)
            if (toolFirstMs < 0)
                toolFirstMs = millisecondsSince(toolStart);
        close(output);
        waitpid(pid, nullptr, 0);
        g_spawn_close_pid(pid);
    }
    std::printf(
        "local voice: first audio %.1f ms, whole text %.1f ms; espeak-ng --stdout first byte %.1f ms\n",
        firstMs, allMs, toolFirstMs);
}

} // namespace

int main() {
    // A writable array, because g_mkdtemp fills in the X characters in place and returns the same
    // buffer.
    char folderTemplate[] = "/tmp/kv-voice-bench-XXXXXX";
    const char* folder = g_mkdtemp(folderTemplate);
    if (!folder)
        return 1;
    dictation(folder);
    localVoice();
    std::filesystem::remove_all(folder);
    return 0;
}
