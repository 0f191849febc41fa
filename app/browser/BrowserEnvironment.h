#pragma once
// What the tab model needs of the application around it, handed to each Browser by the shell (and
// by tests): timers, the web views, each tab's conversation, the saved-action matcher, the window
// recorder and the agent-settings switch it reads.

#include "app/browser/TabConversation.h"
#include "app/browser/TabWebView.h"
#include "app/ui/TimerSource.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kv::app {

// Records the topmost window into a movie file while agents run.
class ClipRecorder {
public:
    virtual ~ClipRecorder() = default;
    // Nothing while already recording.
    virtual void startRecording() = 0;
    // Nothing while idle.
    virtual void stopRecording() = 0;
};

struct BrowserEnvironment {
    TimerSource* timers = nullptr; // required; outlives every Browser made with it
    // A web view for a new tab, with the application's own configuration.
    std::function<std::shared_ptr<TabWebView>()> makeWebView;
    TabConversationFactory makeConversation;
    // Refreshes the saved actions matching the chat-input text.
    std::function<void(const std::string&)> matchActions;
    std::shared_ptr<ClipRecorder> clipRecorder;
    // The agent setting "record agent runs".
    std::function<bool()> recordAgentPerform;
    // How long a load may take before it counts as failed.
    std::chrono::milliseconds loadTimeout{std::chrono::seconds(60)};
    // The maker's home page: a typed address failing softly on its way there is not reported.
    std::string makerHomePage;
    // Delay before the final image of an external request is sent.
    std::chrono::milliseconds finalImageDelay{std::chrono::seconds(3)};
    // Sends the tab's final image to the external client it serves.
    std::function<void(BrowserTab&)> sendFinalImage;
};

} // namespace kv::app
