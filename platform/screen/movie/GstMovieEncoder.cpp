/*
 * Turns raw BGRx frames into a finished movie through a GStreamer pipeline kept in State. open()
 * starts the pipeline on a file it has opened itself, push() copies each frame into the appsrc
 * under the caller's time, and finish() ends the stream, waits for the end to arrive and closes
 * the file. Failures come back as text, and once finish() has been called no frame is accepted.
 */
#include "platform/screen/movie/GstMovieEncoder.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace kv::platform {

namespace {

// open() looks up the elements by the names "frames" and "file", so a rename must be made in both
// places. The conversion to I420 fits the Main profile, which is 8-bit 4:2:0.
constexpr const char* pipelineText = "appsrc name=frames ! videoconvert ! video/x-raw,format=I420"
                                     " ! x265enc bitrate=10000 speed-preset=ultrafast tune=zerolatency"
                                     " key-int-max=40 ! video/x-h265,profile=main ! h265parse"
                                     " ! qtmux ! fdsink name=file";

// GStreamer is started once per process. The failure text is static, so later calls report the
// same failure without a new attempt.
std::expected<void, std::string> initialise() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = error ? error->message : "GStreamer did not start";
            if (error)
                g_error_free(error);
        }
    });
    if (!failure.empty())
        return std::unexpected(failure);
    return {};
}

// The first error message on the bus, if any, without waiting.
std::string pendingError(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    std::string text;
    if (message) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        text = error ? error->message : "pipeline error";
        if (error)
            g_error_free(error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return text;
}

} // namespace

struct GstMovieEncoder::State {
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    int fd = -1;
    std::size_t frameBytes = 0;
    // Below zero, so that a first frame at time 0 passes the order check in push().
    std::chrono::nanoseconds lastTime{-1};
    bool finished = false;

    // Setting the pipeline to NULL stops its streaming threads, so it must come before the
    // descriptor is closed. An open() that fails half way relies on this cleanup too, hence the
    // tests for members not yet set.
    ~State() {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            if (source)
                gst_object_unref(source);
            gst_object_unref(pipeline);
        }
        if (fd >= 0)
            ::close(fd);
    }
};

GstMovieEncoder::GstMovieEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
GstMovieEncoder::~GstMovieEncoder() = default;

std::expected<std::unique_ptr<GstMovieEncoder>, std::string>
GstMovieEncoder::open(const std::filesystem::path& file, int width, int height) {
    // I420 stores colour at half the width and height, so an odd size such as 401 x 301 is refused
    // here, not rounded.
    if (width < 2 || height < 2 || width % 2 || height % 2)
        return std::unexpected("the movie size must be even and at least 2 x 2");
    if (auto ready = initialise(); !ready)
        return std::unexpected(ready.error());
    auto state = std::make_unique<State>();
    state->fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (state->fd < 0)
        return std::unexpected("cannot open " + file.string() + ": " + std::strerror(errno));
    GError* error = nullptr;
    state->pipeline = gst_parse_launch(pipelineText, &error);
    // gst_parse_launch can return a partly built pipeline along with an error, so either sign
    // counts as failure; State releases whatever was made.
    if (!state->pipeline || error) {
        std::string text = error ? error->message : "no pipeline";
        if (error)
            g_error_free(error);
        return std::unexpected("cannot make the encoder: " + text);
    }
    state->source = gst_bin_get_by_name(GST_BIN(state->pipeline), "frames");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(state->pipeline), "file");
    g_object_set(sink, "fd", state->fd, nullptr);
    gst_object_unref(sink);
    GstCaps* caps =
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, width,
                            "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 20, 1, nullptr);
    // push() supplies the timestamps, so appsrc must not make its own. With "block" set, a push
    // waits while the queue is full; the limit is four frames, for 400 x 300 that is 400 * 300 * 4
    // * 4 = 1920000 bytes.
    g_object_set(state->source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp",
                 FALSE, "block", TRUE, "max-bytes", guint64(std::size_t(width) * height * 4 * 4), nullptr);
    gst_caps_unref(caps);
    state->frameBytes = std::size_t(width) * height * 4;
    // The change of state may go on in the background, so only an immediate failure shows here; a
    // later one surfaces in push() or finish().
    if (gst_element_set_state(state->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        const std::string why = pendingError(state->pipeline);
        return std::unexpected("the encoder does not start" + (why.empty() ? "" : ": " + why));
    }
    return std::unique_ptr<GstMovieEncoder>(new GstMovieEncoder(std::move(state)));
}

std::expected<void, std::string> GstMovieEncoder::push(const BgrxFrame& frame,
                                                       std::chrono::nanoseconds time) {
    State& s = *state_;
    if (s.finished)
        return std::unexpected("the movie is finished");
    // The pixels are copied in one piece, so rows must be packed. At 400 x 300 a stride of 1600
    // gives the expected 480000 bytes, while a padded stride of 1664 gives 499200 and is refused.
    if (std::size_t(frame.stride) * frame.height != s.frameBytes || frame.pixels.size() < s.frameBytes)
        return std::unexpected("a frame of another size");
    // Times must grow: a frame that would not follow the one before is left out.
    if (time <= s.lastTime)
        return std::unexpected("a frame out of time");
    s.lastTime = time;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, s.frameBytes, nullptr);
    gst_buffer_fill(buffer, 0, frame.pixels.data(), s.frameBytes);
    GST_BUFFER_PTS(buffer) = GstClockTime(time.count());
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 20;
    // The push takes over the buffer whatever it returns, so there is no unref on the failure
    // path.
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(s.source), buffer);
    if (flow != GST_FLOW_OK)
        return std::unexpected(std::string("the encoder refused a frame: ") + gst_flow_get_name(flow));
    return {};
}

std::expected<void, std::string> GstMovieEncoder::finish() {
    State& s = *state_;
    if (s.finished)
        return {};
    // Set before the wait, so that push() stays refused even if the wait below fails.
    s.finished = true;
    gst_app_src_end_of_stream(GST_APP_SRC(s.source));
    GstBus* bus = gst_element_get_bus(s.pipeline);
    // The end reaches the bus only after it has passed qtmux, which completes the movie's index on
    // the way. The wait is limited to 30 seconds.
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    std::expected<void, std::string> result;
    if (!message) {
        result = std::unexpected(std::string("the end of the stream did not come through"));
    } else {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            result = std::unexpected(std::string(error ? error->message : "pipeline error"));
            if (error)
                g_error_free(error);
        }
        gst_message_unref(message);
    }
    gst_element_set_state(s.pipeline, GST_STATE_NULL);
    if (s.fd >= 0) {
        ::fsync(s.fd);
        ::close(s.fd);
        // Keeps State's destructor from closing the same number again, which another file may hold
        // by then.
        s.fd = -1;
    }
    return result;
}

} // namespace kv::platform
