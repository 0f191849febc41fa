// Recording a 1200 x 760 window whose contents change every 50 ms, for KV_RECORD_SECONDS (60):
// frames delivered per second, CPU time per wall second (1.0 = one core) and resident memory at the
// first tenth and at the end of the run, beside gst-launch-1.0 reading the same window with
// ximagesrc into the same encoder settings.

#include "platform/screen/CompositeWindowCapture.h"
#include "platform/screen/RecordingFolder.h"
#include "platform/screen/WindowRecorder.h"
#include "platform/screen/movie/GstMovieEncoder.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <glib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace kv::platform;
using namespace std::chrono_literals;

// Text that atof cannot read as a number gives 0 rather than the default 60.
double recordSeconds() {
    const char* text = std::getenv("KV_RECORD_SECONDS");
    return text ? std::atof(text) : 60.0;
}

// User plus system time since the process began, so callers subtract two readings. RUSAGE_SELF
// covers all threads of this process; RUSAGE_CHILDREN counts a child only once it has been waited
// for.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    // The line reads like "VmRSS:   20480 kB": the six characters of the label are skipped, then
    // atol passes over the blanks and stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// A 1200 x 760 window repainted with moving bands every 50 ms on a thread of its own.
class BusyWindow {
public:
    BusyWindow() {
        display_ = XOpenDisplay(nullptr);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1200, 760, 0, 0, 0x202020);
        // Must be selected before the window is mapped, or MapNotify would not be delivered and
        // the loop below would wait forever.
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapRaised(display_, window_);
        XEvent event;
        do
            XNextEvent(display_, &event);
        while (event.type != MapNotify);
        // Started after the event loop is done with the connection; from here to the join in the
        // destructor, the painter alone talks to display_.
        painter_ = std::thread([this] {
            GC gc = XCreateGC(display_, window_, 0, nullptr);
            for (unsigned long step = 0; !stop_; ++step) {
                // 38 bands of 20 pixels cover the height of 760. A band moves 7 pixels a step and
                // wraps at 1200: band 1 starts at x = 31, then 38.
                for (int band = 0; band < 38; ++band) {
                    XSetForeground(display_, gc, (step * 2654435761u + band * 40503u) & 0xffffff);
                    XFillRectangle(display_, window_, gc, int((step * 7 + band * 31) % 1200), band * 20, 400,
                                   20);
                }
                // Xlib buffers requests, so without the flush the drawing could sit unsent through
                // the sleep.
                XFlush(display_);
                std::this_thread::sleep_for(50ms);
            }
            XFreeGC(display_, gc);
        });
    }
    ~BusyWindow() {
        // The painter sees the flag after at most one sleep and frees its GC; the window and the
        // connection may go only after the join.
        stop_ = true;
        painter_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    WindowId id() const { return window_; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    std::atomic<bool> stop_{false};
    std::thread painter_;
};

// Created at the first call and shared by the benchmarks, so the painter keeps running until the
// process exits.
BusyWindow& busyWindow() {
    static BusyWindow window;
    return window;
}

void BM_WindowRecorder(benchmark::State& state) {
    const double seconds = recordSeconds();
    auto folder = ownRuntimeFolder(g_get_user_runtime_dir());
    if (!folder) {
        state.SkipWithError(folder.error().c_str());
        return;
    }
    for (auto _ : state) {
        // The queue and its mutex are declared before the recorder because its post callback holds
        // references to them; they are destroyed after it.
        std::mutex mutex;
        std::deque<std::function<void()>> tasks;
        const WindowId window = busyWindow().id();
        WindowRecorder recorder({
            .currentWindow = [window] { return std::optional(window); },
            .openCapture =
                [](WindowId id) -> std::expected<std::unique_ptr<WindowFrameSource>, CaptureError> {
                auto capture = CompositeWindowCapture::open(id);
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
            .file = *folder / "bench.mov",
        });
        // This thread stands in for the main loop. Tasks are swapped out under the lock and run
        // without it, so a task that posts another does not deadlock; the new one waits for the
        // next call.
        const auto runTasks = [&] {
            std::deque<std::function<void()>> now;
            {
                std::lock_guard lock(mutex);
                now.swap(tasks);
            }
            for (auto& task : now)
                task();
        };
        recorder.startRecording();
        runTasks();
        if (recorder.state() != RecorderState::recording) {
            state.SkipWithError("the recording did not start");
            return;
        }
        // The process total includes the thread that repaints the window, not just the recorder's
        // work.
        const double cpuStart = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 10));
        const long earlyKb = residentKilobytes();
        // Counted from start, so the time spent on the early memory reading does not lengthen the
        // run: with 60 seconds, samples fall at 6 and 60.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds));
        // Read before the stop, so frames and time spent finishing the file stay out of the rates.
        const std::size_t frames = recorder.frameCount();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
        const long lateKb = residentKilobytes();
        bool done = false;
        recorder.stopRecording([&] { done = true; });
        // Posted tasks run only when this thread drains them, so it keeps draining until the stop
        // reports back. Leaving earlier would also strand the callback's reference to done.
        while (!done) {
            runTasks();
            std::this_thread::sleep_for(10ms);
        }
        state.counters["fps"] = double(frames) / wall;
        state.counters["cpu_cores"] = cpu / wall;
        state.counters["rss_early_MB"] = double(earlyKb) / 1024;
        state.counters["rss_end_MB"] = double(lateKb) / 1024;
    }
}
BENCHMARK(BM_WindowRecorder)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The capture alone, as fast as it goes: the part of a frame's cost that is not the encoder's.
void BM_CompositeGrab(benchmark::State& state) {
    auto capture = CompositeWindowCapture::open(busyWindow().id());
    if (!capture) {
        state.SkipWithError("no capture");
        return;
    }
    BgrxFrame frame;
    for (auto _ : state)
        if (!(*capture)->grab(frame))
            state.SkipWithError("grab failed");
    state.counters["MB_per_frame"] = double(frame.pixels.size()) / (1 << 20);
}
BENCHMARK(BM_CompositeGrab)->Unit(benchmark::kMillisecond);

// gst-launch-1.0 reading the same window from the screen (ximagesrc) into the same encoder.
void BM_GstLaunchXimagesrc(benchmark::State& state) {
    const double seconds = recordSeconds();
    const WindowId window = busyWindow().id();
    const auto file =
        std::filesystem::temp_directory_path() / ("kv-bench-ximagesrc-" + std::to_string(getpid()) + ".mov");
    for (auto _ : state) {
        // Children reaped by earlier runs are already in this total, hence the baseline.
        const double childCpuStart = cpuSeconds(RUSAGE_CHILDREN);
        const pid_t child = fork();
        if (child == 0) {
            const std::string xid = "xid=" + std::to_string(window);
            const std::string location = "location=" + file.string();
            // No shell is involved, so each "!" is an argument of its own. 20 frames a second
            // matches the 50 ms repaint.
            execlp("gst-launch-1.0", "gst-launch-1.0", "-e", "-q", "ximagesrc", xid.c_str(),
                   "use-damage=false", "!", "video/x-raw,framerate=20/1", "!", "videoconvert", "!", "x265enc",
                   "bitrate=10000", "speed-preset=ultrafast", "tune=zerolatency", "!", "h265parse", "!",
                   "qtmux", "!", "filesink", location.c_str(), nullptr);
            // Reached only if execlp fails. _exit skips the static destructors, which in the child
            // would act on the window and X connection inherited from the parent.
            _exit(127);
        }
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        kill(child, SIGINT); // -e: the end of the stream goes through before it exits
        int status = 0;
        // Reaping the child is what adds its CPU time to RUSAGE_CHILDREN, so this must precede the
        // second reading. The wall time likewise includes the shutdown.
        waitpid(child, &status, 0);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_cores"] = (cpuSeconds(RUSAGE_CHILDREN) - childCpuStart) / wall;
    }
    // With an error code, remove does not throw if the file cannot be deleted.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}
BENCHMARK(BM_GstLaunchXimagesrc)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
