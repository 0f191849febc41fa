// The recorder end to end on the desktop: an X window of one colour, another program's window laid
// over its middle, three seconds of recording through XComposite and GStreamer. The movie is HEVC
// (Main) in QuickTime, of even size, as long as the recording ran; read back, its frames show our
// colour where the other window lay over ours.

#include "platform/screen/CompositeWindowCapture.h"
#include "platform/screen/RecordingFolder.h"
#include "platform/screen/WindowRecorder.h"
#include "platform/screen/X11ScreenCapture.h"
#include "platform/screen/movie/GstMovieEncoder.h"
#include "platform/screen/movie/testing/RecordedMovie.h"
#include "platform/screen/testing/ColourWindow.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

using testing::ColourWindow;

class WindowRecordingDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

// The other window covers the probe point, so a copy of the screen would show green there, while
// the window's own content is magenta. The point is first confirmed on the live screen, then the
// recorder runs with the real capture and encoder, and the same point is looked up in the decoded
// frames.
TEST_F(WindowRecordingDesktopTest, RecordsOnlyOurWindowForAsLongAsItRan) {
    test::TempDir dir;
    auto folder = ownRuntimeFolder(dir.path());
    ASSERT_TRUE(folder) << folder.error();
    // An odd size, while the encoder accepts only even ones; the movie is expected at 400 x 300
    // below.
    ColourWindow ours(100, 100, 401, 301, 0xff00ff);
    ColourWindow other(200, 150, 200, 150, 0x00ff00);
    other.raise();
    // Where the other window's middle lies on screen, and there in our window.
    auto screen = X11ScreenCapture::open();
    ASSERT_TRUE(screen);
    std::optional<Point> probe;
    // A window manager may still be placing the windows, so the frames are read anew on each try:
    // up to 100 tries with 20 ms between them, about two seconds.
    for (int i = 0; i < 100 && !probe; ++i) {
        const auto ourFrame = screen->windowFrame(ours.id());
        const auto otherFrame = screen->windowFrame(other.id());
        ASSERT_TRUE(ourFrame && otherFrame);
        const Point middle = otherFrame->center();
        // With both windows where they were asked to be, the middle is (300, 225) on screen and
        // (200, 125) in our window.
        const Point inOurs{middle.x - ourFrame->minX(), middle.y - ourFrame->minY()};
        // The bounds are those of the movie, 400 x 300, so the probe cannot fall in the column or
        // row that the movie lacks.
        const bool overOurs = inOurs.x >= 0 && inOurs.y >= 0 && inOurs.x < 400 && inOurs.y < 300;
        const auto shown = screen->capture({middle.x, middle.y, 1, 1});
        if (overOurs && shown && shown->pixel(0, 0) == Rgba{0, 255, 0, 255}) {
            probe = inOurs;
        } else {
            // moveTo() also raises the window, so the other window must be moved last to end up on
            // top.
            ours.moveTo(100, 100);
            other.moveTo(200, 150);
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_TRUE(probe) << "the other window does not lie over ours on screen";

    std::mutex mutex;
    // Tasks posted by the recorder wait here until runTasks() runs them on the test's thread; the
    // mutex lets them be posted from any thread.
    std::deque<std::function<void()>> tasks;
    std::ostringstream out;
    WindowRecorder recorder({
        .currentWindow = [&] { return std::optional(ours.id()); },
        .openCapture =
            [](WindowId window) -> std::expected<std::unique_ptr<WindowFrameSource>, CaptureError> {
            auto capture = CompositeWindowCapture::open(window);
            if (!capture)
                return std::unexpected(capture.error());
            return std::unique_ptr<WindowFrameSource>(std::move(*capture));
        },
        .openEncoder = [](const std::filesystem::path& file, int width,
                          int height) -> std::expected<std::unique_ptr<MovieEncoder>, std::string> {
            auto encoder = GstMovieEncoder::open(file, width, height);
            if (!encoder)
                return std::unexpected(encoder.error());
            return std::unique_ptr<MovieEncoder>(std::move(*encoder));
        },
        .post =
            [&](std::function<void()> task) {
                std::lock_guard lock(mutex);
                tasks.push_back(std::move(task));
            },
        .out = &out,
        .file = *folder / "kevolta_window_capture.mov",
    });
    const auto runTasks = [&] {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex);
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // Run without the lock: a task that posts another would otherwise block on the mutex
            // its own thread holds.
            task();
        }
    };

    recorder.startRecording();
    runTasks();
    ASSERT_EQ(recorder.state(), RecorderState::recording) << out.str();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    bool completed = false;
    recorder.stopRecording([&] { completed = true; });
    // Taken before the wait for completion, so the time spent finishing the file does not count
    // towards the expected length.
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Completion may depend on posted tasks, so they must keep running during the wait. 3000
    // rounds of 10 ms allow at least 30 seconds.
    for (int i = 0; i < 3000 && !completed; ++i) {
        runTasks();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(completed) << out.str();
    EXPECT_NE(out.str().find("[REC] Recording saved at: " + recorder.recordingUrl().string()),
              std::string::npos);
    EXPECT_GE(recorder.frameCount(), 5u) << "frames flow (their rate is measured in bench/recorder)";

    const auto facts = testing::discoverMovie(recorder.recordingUrl());
    ASSERT_TRUE(facts) << "the discoverer cannot read the movie";
    EXPECT_TRUE(facts->quicktime && facts->h265 && facts->mainProfile) << facts->report;
    // For a recording of 3.0 seconds the movie may last from 2.7 to 3.3 seconds.
    EXPECT_NEAR(facts->seconds, wallSeconds, wallSeconds * 0.1)
        << "the movie plays as long as the recording ran";

    // The probe counts from our window's top left corner and is used unchanged as a movie
    // position, so this also relies on the movie keeping the window's origin and scale.
    const auto samples = testing::sampleMovie(recorder.recordingUrl(), {*probe});
    EXPECT_EQ(samples.width, 400);
    EXPECT_EQ(samples.height, 300);
    // Also a guard for the indices below, which need at least one frame; with ten frames they are
    // 0, 5 and 9.
    ASSERT_GE(samples.frames.size(), 10u);
    for (std::size_t i : {std::size_t(0), samples.frames.size() / 2, samples.frames.size() - 1}) {
        const Rgba c = samples.frames[i][0];
        // Lossy coding and colour conversion shift magenta (255, 0, 255) a little, hence the
        // margins. The other window's green (0, 255, 0) fails all three comparisons.
        EXPECT_TRUE(c.r > 180 && c.g < 80 && c.b > 180)
            << "frame " << i << " shows (" << int(c.r) << ", " << int(c.g) << ", " << int(c.b)
            << "), not our magenta";
    }
}

} // namespace
} // namespace kv::platform
