#pragma once
// The application's window recorder: records the topmost window (WindowManager::topmostWindow) into
// the movie in the user's runtime folder while the tabs' agents run (BrowserTab::updateAgentRecording).
// Main thread.

#include "app/browser/BrowserEnvironment.h"
#include "platform/screen/WindowRecorder.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace kv::app {

class WindowManager;

class ShellClipRecorder final : public ClipRecorder {
public:
    // windows is read at each start; it outlives the recorder.
    explicit ShellClipRecorder(std::function<WindowManager&()> windows);

    void startRecording() override;
    void stopRecording() override { stopRecording({}); }
    // Calls completion once the movie is complete (not when nothing records).
    void stopRecording(std::function<void()> completion);

    const std::filesystem::path& recordingUrl() const { return recorder_.recordingUrl(); }
    platform::RecorderState state() const { return recorder_.state(); }

private:
    platform::WindowRecorder recorder_;
};

} // namespace kv::app
