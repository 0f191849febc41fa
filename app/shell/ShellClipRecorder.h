#pragma once
// The application's window recorder: records the topmost window (WindowManager::topmostWindow) into
// the movie in the user's runtime folder while the tabs' agents run (BrowserTab::updateAgentRecording),
// and tells each change of the recorder's state (scripts and tests wait for them). Main thread.

#include "app/browser/BrowserEnvironment.h"
#include "platform/screen/WindowRecorder.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace kv::app {

class WindowManager;

// "idle", "starting", "recording", "finishing".
std::string_view recorderStateName(platform::RecorderState state);

class ShellClipRecorder final : public ClipRecorder {
public:
    using StateChanged = std::function<void(platform::RecorderState)>;

    // windows is read at each start; it outlives the recorder.
    explicit ShellClipRecorder(std::function<WindowManager&()> windows, StateChanged stateChanged = {});
    ~ShellClipRecorder() override;

    void startRecording() override;
    void stopRecording() override { stopRecording({}); }
    // Calls completion once the movie is complete (not when nothing records).
    void stopRecording(std::function<void()> completion);

    std::optional<std::filesystem::path> lastRecording() const override;

    const std::filesystem::path& recordingUrl() const { return recorder_.recordingUrl(); }
    platform::RecorderState state() const { return recorder_.state(); }

private:
    void reportState();

    StateChanged stateChanged_;
    platform::RecorderState reported_ = platform::RecorderState::idle;
    // A recording began in this run of the program (the file may be an earlier run's until then).
    bool recorded_ = false;
    // Cleared when the recorder goes: its tasks still queued then report nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::WindowRecorder recorder_;
};

} // namespace kv::app
