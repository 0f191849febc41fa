#pragma once
// What the tab model needs of the application around it, handed to each Browser by the shell (and
// by tests): timers, the web views, each tab's conversation, the saved-action matcher, the window
// recorder and the agent-settings switch it reads; for the agents' read access to a page, the
// locator of page roots on the accessibility bus and the writer of tree text.

#include "app/browser/SendPathEnvironment.h"
#include "app/browser/TabConversation.h"
#include "app/browser/TabWebView.h"
#include "app/browser/WebContentLocator.h"
#include "app/ui/TimerSource.h"
#include "platform/core/Geometry.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::agent {
struct AgentEnvironment;
class UIElement;
} // namespace kv::agent

namespace kv::app {

class Browser;

enum class TreeLinks { off, on };
// The page's tree as the agents read it, from its root: only what lies within clip when one is
// given, with link addresses when links is on; none when there is no tree to write. The control
// layer's element-tree writer, handed down by the shell.
using PageTreeText = std::function<std::optional<std::string>(
    const agent::UIElement& root, std::optional<platform::Rect> clip, TreeLinks links)>;

// Records the topmost window into a movie file while agents run.
class ClipRecorder {
public:
    virtual ~ClipRecorder() = default;
    // Nothing while already recording.
    virtual void startRecording() = 0;
    // Nothing while idle.
    virtual void stopRecording() = 0;
    // The movie of the last recording once it is complete; none before the first recording of this
    // run of the program and while one is being made.
    virtual std::optional<std::filesystem::path> lastRecording() const = 0;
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

    // Page access. Without a locator no tab has an accessibility root (every read gives none).
    std::shared_ptr<WebContentLocator> webContentLocator;
    // What the roots' elements belong to (a bare element of the locator's backend when unset).
    std::shared_ptr<const agent::AgentEnvironment> agentEnvironment;
    PageTreeText pageTreeText;
    // The longest a worker waits for the main thread (a snapshot, a read of the tab).
    std::chrono::milliseconds mainThreadWait{std::chrono::seconds(5)};
    // Between the two snapshot attempts.
    std::chrono::milliseconds snapshotRetryDelay{std::chrono::milliseconds(300)};
    // Whether the window shows its chat in full over the page (the page is then not in front).
    std::function<bool(const Browser&)> showsFullChat;

    // The send path: without it a task is recorded but no agent starts.
    std::shared_ptr<const SendPathEnvironment> sendPath;
};

} // namespace kv::app
