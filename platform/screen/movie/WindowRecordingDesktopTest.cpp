// The recorder end to end on the desktop: an X window of one colour, another program's window laid
// over its middle, three seconds of recording through XComposite and GStreamer. The movie is HEVC
// (Main) in QuickTime, of even size, as long as the recording ran; read back, its frames show our
// colour where the other window lay over ours.

#include "platform/screen/CompositeWindowCapture.h"
#include "platform/screen/RecordingFolder.h"
#include "platform/screen/WindowRecorder.h"
#include "platform/screen/X11ScreenCapture.h"
#include "platform/screen/movie/GstMovieEncoder.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

#include <X11/Xlib.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

struct Colour {
    int r, g, b;
};

// A plain top-level window of one colour on its own connection.
class ColourWindow {
public:
    ColourWindow(int x, int y, int width, int height, unsigned long rgb) {
        display_ = XOpenDisplay(nullptr);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, unsigned(width),
                                      unsigned(height), 0, 0, rgb);
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapRaised(display_, window_);
        XEvent event;
        do
            XNextEvent(display_, &event);
        while (event.type != MapNotify);
        XMoveWindow(display_, window_, x, y);
        XRaiseWindow(display_, window_);
        XSync(display_, False);
    }
    ~ColourWindow() {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    WindowId id() const { return window_; }
    void raise() {
        XRaiseWindow(display_, window_);
        XSync(display_, False);
    }
    // Asks for the place again: the window manager may have placed the window after its map.
    void moveTo(int x, int y) {
        XMoveWindow(display_, window_, x, y);
        XRaiseWindow(display_, window_);
        XSync(display_, False);
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// The decoded frames' colour at a point, for every frame of the movie.
std::vector<Colour> colourAt(const std::filesystem::path& movie, int x, int y, int& width, int& height) {
    const std::string text = "filesrc name=in ! qtdemux ! h265parse ! libde265dec ! videoconvert"
                             " ! video/x-raw,format=RGBx ! appsink name=out sync=false";
    GstElement* pipeline = gst_parse_launch(text.c_str(), nullptr);
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    g_object_set(in, "location", movie.c_str(), nullptr);
    gst_object_unref(in);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<Colour> colours;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 10 * GST_SECOND)) {
        GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        gst_structure_get_int(caps, "width", &width);
        gst_structure_get_int(caps, "height", &height);
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const std::size_t stride = std::size_t(width) * 4;
            const std::size_t offset = std::size_t(y) * stride + std::size_t(x) * 4;
            if (x < width && y < height && offset + 4 <= map.size)
                colours.push_back({map.data[offset], map.data[offset + 1], map.data[offset + 2]});
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return colours;
}

class WindowRecordingDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(WindowRecordingDesktopTest, RecordsOnlyOurWindowForAsLongAsItRan) {
    gst_init(nullptr, nullptr);
    test::TempDir dir;
    auto folder = ownRuntimeFolder(dir.path());
    ASSERT_TRUE(folder) << folder.error();
    ColourWindow ours(100, 100, 401, 301, 0xff00ff);
    ColourWindow other(200, 150, 200, 150, 0x00ff00);
    other.raise();
    // Where the other window's middle lies on screen, and there in our window.
    auto screen = X11ScreenCapture::open();
    ASSERT_TRUE(screen);
    std::optional<Point> probe;
    for (int i = 0; i < 100 && !probe; ++i) {
        const auto ourFrame = screen->windowFrame(ours.id());
        const auto otherFrame = screen->windowFrame(other.id());
        ASSERT_TRUE(ourFrame && otherFrame);
        const Point middle = otherFrame->center();
        const Point inOurs{middle.x - ourFrame->minX(), middle.y - ourFrame->minY()};
        const bool overOurs = inOurs.x >= 0 && inOurs.y >= 0 && inOurs.x < 400 && inOurs.y < 300;
        const auto shown = screen->capture({middle.x, middle.y, 1, 1});
        if (overOurs && shown && shown->pixel(0, 0) == Rgba{0, 255, 0, 255}) {
            probe = inOurs;
        } else {
            ours.moveTo(100, 100);
            other.moveTo(200, 150);
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_TRUE(probe) << "the other window does not lie over ours on screen";

    std::mutex mutex;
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
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (int i = 0; i < 3000 && !completed; ++i) {
        runTasks();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(completed) << out.str();
    EXPECT_NE(out.str().find("[REC] Recording saved at: " + recorder.recordingUrl().string()),
              std::string::npos);
    EXPECT_GE(recorder.frameCount(), 5u) << "frames flow (their rate is measured in bench/recorder)";

    const std::string discovered =
        commandOutput("gst-discoverer-1.0 -v '" + recorder.recordingUrl().string() + "' 2>&1");
    EXPECT_NE(discovered.find("video/quicktime"), std::string::npos) << discovered;
    EXPECT_NE(discovered.find("video/x-h265"), std::string::npos) << discovered;
    EXPECT_NE(discovered.find("profile=(string)main,"), std::string::npos) << discovered;
    std::smatch duration;
    ASSERT_TRUE(std::regex_search(discovered, duration, std::regex(R"(Duration: (\d+):(\d+):(\d+\.\d+))")))
        << discovered;
    const double seconds =
        std::stod(duration[1]) * 3600 + std::stod(duration[2]) * 60 + std::stod(duration[3]);
    EXPECT_NEAR(seconds, wallSeconds, wallSeconds * 0.1) << "the movie plays as long as the recording ran";

    int width = 0, height = 0;
    const auto centre = colourAt(recorder.recordingUrl(), int(probe->x), int(probe->y), width, height);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
    ASSERT_GE(centre.size(), 10u);
    for (std::size_t i : {std::size_t(0), centre.size() / 2, centre.size() - 1}) {
        const Colour c = centre[i];
        EXPECT_TRUE(c.r > 180 && c.g < 80 && c.b > 180)
            << "frame " << i << " shows (" << c.r << ", " << c.g << ", " << c.b << "), not our magenta";
    }
}

} // namespace
} // namespace kv::platform
