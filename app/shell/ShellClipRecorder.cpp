/*
 * Records the program's topmost window to a movie file by giving a general recorder its window
 * lookup, X11 capture, GStreamer encoder and main-thread queue. The recorder's state can change
 * inside a start or stop call or in a task it posts, so the state is compared after each of these
 * and a listener is told only when it differs from the last one reported. The same comparison
 * notes that a recording has really begun, which lastRecording relies on.
 */
#include "app/shell/ShellClipRecorder.h"

#include "app/services/Logger.h"
#include "app/shell/GtkPlatformWindow.h"
#include "app/window/WindowManager.h"
#include "platform/core/MainActor.h"
#include "platform/screen/CompositeWindowCapture.h"
#include "platform/screen/RecordingFolder.h"
#include "platform/screen/movie/GstMovieEncoder.h"

#include <gdk/gdkx.h>

namespace kv::app {

namespace {

std::filesystem::path recordingFile() {
    auto file = platform::defaultRecordingFile();
    if (!file) {
        // The encoder then fails to open it, and each start says so.
        Logger::error("no folder for window recordings: " + file.error());
        return {};
    }
    return *file;
}

// Gives no window when the topmost one is not a GTK window, has no toolkit window, is not yet
// realized (GTK has no surface for it before that) or is not drawn through X11, as under Wayland,
// where there is no XID to capture.
std::optional<platform::WindowId> topmostXid(WindowManager& windows) {
    const auto topmost = std::dynamic_pointer_cast<GtkPlatformWindow>(windows.topmostWindow());
    if (!topmost || !topmost->window())
        return std::nullopt;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(topmost->window()->gobj()));
    if (!surface || !GDK_IS_X11_WINDOW(surface))
        return std::nullopt;
    return platform::WindowId(gdk_x11_window_get_xid(surface));
}

} // namespace

std::string_view recorderStateName(platform::RecorderState state) {
    switch (state) {
    case platform::RecorderState::idle:
        return "idle";
    case platform::RecorderState::starting:
        return "starting";
    case platform::RecorderState::recording:
        return "recording";
    case platform::RecorderState::finishing:
        return "finishing";
    }
    return "idle";
}

// The window manager is asked for each time the recorder wants a window, so it need not exist yet
// at construction. The file, by contrast, is chosen once, here.
ShellClipRecorder::ShellClipRecorder(std::function<WindowManager&()> windows, StateChanged stateChanged)
    : stateChanged_(std::move(stateChanged)),
      recorder_({
          .currentWindow = [windows = std::move(windows)] { return topmostXid(windows()); },
          .openCapture = [](platform::WindowId window)
              -> std::expected<std::unique_ptr<platform::WindowFrameSource>, platform::CaptureError> {
              auto capture = platform::CompositeWindowCapture::open(window);
              if (!capture)
                  return std::unexpected(capture.error());
              return std::unique_ptr<platform::WindowFrameSource>(std::move(*capture));
          },
          .openEncoder = [](const std::filesystem::path& file, int width, int height)
              -> std::expected<std::unique_ptr<platform::MovieEncoder>, std::string> {
              auto encoder = platform::GstMovieEncoder::open(file, width, height);
              if (!encoder)
                  return std::unexpected(encoder.error());
              return std::unique_ptr<platform::MovieEncoder>(std::move(*encoder));
          },
          .post =
              [this](std::function<void()> task) {
                  // The task carries its own hold on the alive flag, because it may run after this
                  // object is gone. The recorder's task runs either way; only the report, which
                  // touches members, is skipped.
                  platform::MainActor::post([this, alive = alive_, task = std::move(task)] {
                      task();
                      if (*alive)
                          reportState();
                  });
              },
          .file = recordingFile(),
      }) {}

// Lowers the flag so that tasks still queued on the main thread do not report through a destroyed
// object.
ShellClipRecorder::~ShellClipRecorder() {
    *alive_ = false;
}

void ShellClipRecorder::startRecording() {
    recorder_.startRecording();
    // The call above may change the state at once, without a posted task, so it is reported here
    // too.
    reportState();
}

void ShellClipRecorder::stopRecording(std::function<void()> completion) {
    recorder_.stopRecording(std::move(completion));
    reportState();
}

// A file counts only if this object has reached the recording state, so one left from an earlier
// run is not offered, and only while idle, so one still being written is not either. The error
// code keeps a failed file check from throwing; it then reads as no file.
std::optional<std::filesystem::path> ShellClipRecorder::lastRecording() const {
    std::error_code error;
    if (!recorded_ || recorder_.state() != platform::RecorderState::idle ||
        !std::filesystem::is_regular_file(recordingUrl(), error))
        return std::nullopt;
    return recordingUrl();
}

// Calling this without a change does nothing. If the recorder passes through two states between
// calls, only the later one is reported.
void ShellClipRecorder::reportState() {
    if (recorder_.state() == reported_)
        return;
    // Stored before the listener is called, so that a listener that starts or stops a recording is
    // compared with the new state and not told the same one twice.
    reported_ = recorder_.state();
    if (reported_ == platform::RecorderState::recording)
        recorded_ = true;
    if (stateChanged_)
        stateChanged_(reported_);
}

} // namespace kv::app
