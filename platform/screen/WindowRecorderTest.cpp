/*
 * Drives a WindowRecorder over fakes and checks its states, its printed lines, the times of its
 * frames and what becomes of its file. The fixture plays the main loop: posted tasks wait in a
 * queue until the test runs them, so a test can act between a start and its set-up. Time moves
 * when a test advances the fake clock, and frames come on demand except in the test that needs the
 * real capture thread. The fake encoders write into a log owned by the fixture, which the
 * expectations read.
 */
#include "platform/screen/WindowRecorder.h"

#include "platform/core/fake/FakeClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <future>
#include <sstream>

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

// A window of a given size painted one colour.
class FakeWindow final : public WindowFrameSource {
public:
    // Size and callback are copied when the capture is opened, so a test must set both in the
    // fixture before the task that opens it runs; later changes do not reach this window.
    FakeWindow(Size size, std::function<void()> onGrab) : size_(size), onGrab_(std::move(onGrab)) {}
    Size size() const override { return size_; }
    std::expected<void, CaptureError> grab(BgrxFrame& frame) override {
        if (onGrab_)
            onGrab_();
        frame.width = int(size_.width);
        frame.height = int(size_.height);
        frame.stride = frame.width * 4;
        frame.pixels.assign(std::size_t(frame.stride) * frame.height, 0x7f);
        return {};
    }

private:
    Size size_;
    std::function<void()> onGrab_;
};

// What the fake encoders were given, shared with the test.
struct EncoderLog {
    int width = 0, height = 0;
    std::vector<std::chrono::nanoseconds> times;
    std::vector<std::pair<int, int>> frameSizes;
    int finished = 0;
    int opened = 0;
};

// The recorder owns and destroys the encoder, so results go into a log that outlives it and can be
// read after the recorder is gone.
class FakeEncoder final : public MovieEncoder {
public:
    explicit FakeEncoder(EncoderLog& log) : log_(log) {}
    std::expected<void, std::string> push(const BgrxFrame& frame, std::chrono::nanoseconds time) override {
        log_.times.push_back(time);
        log_.frameSizes.emplace_back(frame.width, frame.height);
        return {};
    }
    std::expected<void, std::string> finish() override {
        ++log_.finished;
        return {};
    }

private:
    EncoderLog& log_;
};

// A recorder over fakes: tasks wait in a queue until the test runs them; frames come on demand.
struct Fixture {
    // Declared first and so destroyed last: the folder must still be there while the recorder's
    // destructor finishes the file.
    test::TempDir dir;
    FakeClock clock;
    std::ostringstream out;
    std::deque<std::function<void()>> tasks;
    std::mutex tasksMutex;
    std::optional<WindowId> window = WindowId(42);
    Size windowSize{801, 601};
    bool captureOpens = true;
    bool encoderOpens = true;
    EncoderLog encoder;
    int capturesOpened = 0;
    // Called by every grab of the window.
    std::function<void()> onGrab;
    // Declared last and so destroyed first: it works with the clock, the output, the log and the
    // queue above, and its destructor may still use them while it ends a running recording.
    std::unique_ptr<WindowRecorder> recorder;

    explicit Fixture(FramePacing pacing = FramePacing::manual) {
        // Parts not named here keep their defaults, among them the 50 ms frame interval that the
        // expected times below rest on.
        recorder = std::make_unique<WindowRecorder>(WindowRecorderParts{
            .currentWindow = [this] { return window; },
            .openCapture =
                [this](WindowId) -> std::expected<std::unique_ptr<WindowFrameSource>, CaptureError> {
                if (!captureOpens)
                    return std::unexpected(CaptureError::noSuchWindow);
                ++capturesOpened;
                return std::make_unique<FakeWindow>(windowSize, onGrab);
            },
            .openEncoder = [this](const std::filesystem::path& file, int width,
                                  int height) -> std::expected<std::unique_ptr<MovieEncoder>, std::string> {
                // What a real encoder does first: it makes the file.
                std::ofstream(file) << "partial";
                // Refused only after the file was made, so the table can check that a failed start
                // removes it.
                if (!encoderOpens)
                    return std::unexpected(std::string("no encoder"));
                ++encoder.opened;
                encoder.width = width;
                encoder.height = height;
                return std::make_unique<FakeEncoder>(encoder);
            },
            .post =
                [this](std::function<void()> task) {
                    std::lock_guard lock(tasksMutex);
                    tasks.push_back(std::move(task));
                },
            .clock = &clock,
            .out = &out,
            .file = dir / "capture.mov",
            .pacing = pacing,
        });
    }
    void runTasks() {
        for (;;) {
            std::function<void()> task;
            {
                // Held just to take one task. The task runs unlocked because it may post another,
                // which would lock this non-recursive mutex again; a task posted that way is run
                // by this same call.
                std::lock_guard lock(tasksMutex);
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
    // Runs tasks until the finisher thread has posted its completion.
    void finish() {
        // Gives up after 500 rounds of 2 ms, about a second, so a recording that never completes
        // shows up in the expectations and not as an endless loop.
        for (int i = 0; i < 500 && recorder->state() == RecorderState::finishing; ++i) {
            runTasks();
            std::this_thread::sleep_for(2ms);
        }
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
};

TEST(WindowRecorder, ARecordingRunsFromStartToSavedFile) {
    Fixture f;
    f.recorder->startRecording();
    EXPECT_EQ(f.recorder->state(), RecorderState::starting);
    f.runTasks();
    ASSERT_EQ(f.recorder->state(), RecorderState::recording);
    EXPECT_EQ(f.encoder.width, 800) << "sizes are rounded down to even numbers";
    EXPECT_EQ(f.encoder.height, 600);
    f.recorder->deliverFrame();
    int completed = 0;
    f.recorder->stopRecording([&] { ++completed; });
    EXPECT_EQ(f.recorder->state(), RecorderState::finishing);
    f.finish();
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(f.encoder.finished, 1);
    EXPECT_EQ(f.recorder->state(), RecorderState::idle);
    EXPECT_EQ(f.lines(),
              (std::vector<std::string>{"[REC] Capture started",
                                        "[REC] Recording saved at: " + f.recorder->recordingUrl().string()}));
    EXPECT_EQ(f.encoder.frameSizes, (std::vector<std::pair<int, int>>{{800, 600}}));
}

// A stop on the main thread while the capture thread is inside a grab (a slow window) returns at once;
// the recording is finished after the grab, and completes.
TEST(WindowRecorder, AStopWaitsForNoCaptureInProgress) {
    // The promises and flags come before the fixture so that they outlive the recorder, whose
    // capture thread uses them.
    std::promise<void> grabbing;
    std::promise<void> stopped;
    auto stoppedFuture = stopped.get_future().share();
    std::atomic<bool> stopReturnedFirst = false;
    std::once_flag first;
    Fixture f(FramePacing::captureThread);
    f.onGrab = [&] {
        // The first grab reports that it has begun, then waits for the stop to have returned. Were
        // the stop to wait for the grab, this wait would time out after 10 s and store false, so
        // the test would fail and not deadlock. Later grabs pass straight through.
        std::call_once(first, [&] {
            grabbing.set_value();
            stopReturnedFirst = stoppedFuture.wait_for(10s) == std::future_status::ready;
        });
    };
    f.recorder->startRecording();
    f.runTasks();
    ASSERT_EQ(f.recorder->state(), RecorderState::recording);
    // Makes certain the capture thread is inside a grab before the stop is called; without it the
    // stop could come before the first grab.
    grabbing.get_future().wait();
    int completed = 0;
    f.recorder->stopRecording([&] { ++completed; });
    stopped.set_value();
    f.finish();
    EXPECT_TRUE(stopReturnedFirst) << "the stop waited for the grab";
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(f.encoder.finished, 1);
}

// The state machine's edges, each from a fresh recorder.
TEST(WindowRecorder, StartAndStopTable) {
    struct Case {
        const char* name;
        std::function<void(Fixture&, int& completed)> steps;
        int completed;
        RecorderState state;
        int encodersOpened;
        std::vector<std::string> lines;
    };
    const std::string started = "[REC] Capture started";
    const Case cases[] = {
        {"a second start while recording is ignored",
         [](Fixture& f, int&) {
             f.recorder->startRecording();
             f.runTasks();
             f.recorder->startRecording();
             f.runTasks();
         },
         0,
         RecorderState::recording,
         1,
         {started}},
        {"a second start while starting is ignored",
         [](Fixture& f, int&) {
             f.recorder->startRecording();
             f.recorder->startRecording();
             f.runTasks();
         },
         0,
         RecorderState::recording,
         1,
         {started}},
        {"a stop when idle never completes",
         [](Fixture& f, int& completed) { f.recorder->stopRecording([&] { ++completed; }); },
         0,
         RecorderState::idle,
         0,
         {}},
        {"a stop while starting completes and leaves no capture",
         [](Fixture& f, int& completed) {
             f.recorder->startRecording();
             // Comes before the queued set-up has run. The task is still in the queue, and running
             // it afterwards must open nothing and print nothing.
             f.recorder->stopRecording([&] { ++completed; });
             f.runTasks();
         },
         1,
         RecorderState::idle,
         0,
         {}},
        {"a stop while finishing does nothing",
         [](Fixture& f, int& completed) {
             f.recorder->startRecording();
             f.runTasks();
             f.recorder->stopRecording([&] { ++completed; });
             // Adds 10 and not 1, so a call of this second completion would give 11 and could not
             // be mistaken for the first.
             f.recorder->stopRecording([&] { completed += 10; });
             f.finish();
         },
         1,
         RecorderState::idle,
         1,
         {started, "[REC] Recording saved at: <file>"}},
        {"no window",
         [](Fixture& f, int&) {
             f.window.reset();
             f.recorder->startRecording();
             f.runTasks();
         },
         0,
         RecorderState::idle,
         0,
         {"[REC] Couldn't get topmost window"}},
        {"no window, then a window: the next start tries again",
         [](Fixture& f, int&) {
             f.window.reset();
             f.recorder->startRecording();
             // Set before any task has run. The expected lines hold only if startRecording itself
             // looks the window up and is idle again when it returns; a look-up in the queued task
             // would find this window and print no failure.
             f.window = 7;
             f.recorder->startRecording();
             f.runTasks();
         },
         0,
         RecorderState::recording,
         1,
         {"[REC] Couldn't get topmost window", started}},
        {"a window that cannot be captured",
         [](Fixture& f, int&) {
             f.captureOpens = false;
             f.recorder->startRecording();
             f.runTasks();
         },
         0,
         RecorderState::idle,
         0,
         {"[REC] Could not find matching window"}},
        {"an encoder that cannot start",
         [](Fixture& f, int&) {
             f.encoderOpens = false;
             f.recorder->startRecording();
             f.runTasks();
         },
         0,
         RecorderState::idle,
         0,
         {"[REC] Failed to create asset writer: no encoder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        int completed = 0;
        c.steps(f, completed);
        EXPECT_EQ(completed, c.completed);
        EXPECT_EQ(f.recorder->state(), c.state);
        EXPECT_EQ(f.encoder.opened, c.encodersOpened);
        auto lines = f.lines();
        for (auto& line : lines)
            if (line == "[REC] Recording saved at: " + f.recorder->recordingUrl().string())
                line = "[REC] Recording saved at: <file>";
        EXPECT_EQ(lines, c.lines);
        // Picks the cases that ended idle with no encoder opened. The refusing encoder is the
        // telling one, since the fake has made the file by then; a saved recording is left out
        // because its file is meant to stay.
        if (c.state == RecorderState::idle && c.encodersOpened == 0)
            EXPECT_FALSE(std::filesystem::exists(f.recorder->recordingUrl()))
                << "a failed start leaves no file";
    }
}

TEST(WindowRecorder, ARecordingRunningWhenTheRecorderGoesIsFinished) {
    Fixture f;
    f.recorder->startRecording();
    f.runTasks();
    f.recorder->deliverFrame();
    // No tasks are run after this, so the finishing has to take place within the destructor.
    f.recorder.reset();
    EXPECT_EQ(f.encoder.finished, 1) << "the movie so far stays playable";
}

TEST(WindowRecorder, TheMovieTimeLineFollowsCaptureTimes) {
    Fixture f;
    f.recorder->startRecording();
    f.runTasks();
    // The clock stands at 0, 30, 200, 1000 and 1050 ms after the start when the frames are taken.
    // Counting frames at 20 a second would have given 0, 50, 100, 150 and 200 ms.
    const std::chrono::milliseconds gaps[] = {0ms, 30ms, 170ms, 800ms, 50ms};
    for (const auto gap : gaps) {
        f.clock.advance(gap);
        f.recorder->deliverFrame();
    }
    EXPECT_EQ(f.encoder.times, (std::vector<std::chrono::nanoseconds>{0ms, 30ms, 200ms, 1000ms, 1050ms}))
        << "frame n is not placed at n / 20 s";
    EXPECT_EQ(f.recorder->frameCount(), 5u);

    // No capture for the last two seconds (a busy machine): the last picture stands until the stop,
    // so the movie lasts as long as the recording. One frame later, nothing more is needed.
    f.clock.advance(2s);
    // The stop falls at 1050 + 2000 = 3050 ms. One 50 ms interval before it is 3000 ms, where the
    // last picture is pushed again as the sixth frame. An empty completion is allowed.
    f.recorder->stopRecording({});
    f.clock.advance(5s); // the finishing, after the stop, still ends the movie at the stop
    f.finish();
    EXPECT_EQ(f.encoder.times.back(), 3000ms) << "shown for one frame interval up to the stop";
    EXPECT_EQ(f.encoder.times.size(), 6u);
}

// The first capture came a second late (a busy machine): its picture stands from the start, so that
// the movie lasts as long as the recording.
TEST(WindowRecorder, AFirstCaptureThatCameLateStandsFromTheStart) {
    Fixture f;
    f.recorder->startRecording();
    f.runTasks();
    f.clock.advance(1s);
    // Captured at 1000 ms but placed at 0; the next frame keeps its own time, 1050 ms.
    f.recorder->deliverFrame();
    f.clock.advance(50ms);
    f.recorder->deliverFrame();
    EXPECT_EQ(f.encoder.times, (std::vector<std::chrono::nanoseconds>{0ms, 1050ms}));
}

TEST(WindowRecorder, AStopRightAfterAFrameAddsNone) {
    Fixture f;
    f.recorder->startRecording();
    f.runTasks();
    f.recorder->deliverFrame();
    // 30 ms is less than the 50 ms interval: the frame at 0 already lasts past the stop, and one
    // interval before the stop would be -20 ms, earlier than that frame.
    f.clock.advance(30ms);
    f.recorder->stopRecording({});
    f.runTasks();
    EXPECT_EQ(f.encoder.times, std::vector<std::chrono::nanoseconds>{0ms});
}

TEST(WindowRecorder, AWindowThatChangesSizeKeepsTheMovieSize) {
    Fixture f;
    f.recorder->startRecording();
    f.runTasks();
    f.windowSize = {300, 200}; // the capture made at the start keeps its size; a new one would not
    f.recorder->deliverFrame();
    EXPECT_EQ(f.encoder.frameSizes, (std::vector<std::pair<int, int>>{{800, 600}}));
}

TEST(WindowRecorder, EvenSizes) {
    struct Case {
        Size window;
        std::pair<int, int> movie;
    };
    // 801 drops to 800. 1.5 and 3.9 lose their fraction and then the odd unit, giving 0 and 2. A
    // negative side gives 0, not a negative size.
    const Case cases[] = {
        {{800, 600}, {800, 600}}, {{801, 601}, {800, 600}}, {{1.5, 3.9}, {0, 2}}, {{-4, 9}, {0, 8}}};
    for (const auto& c : cases)
        EXPECT_EQ(evenMovieSize(c.window), c.movie) << c.window.width << "x" << c.window.height;
}

} // namespace
} // namespace kv::platform
