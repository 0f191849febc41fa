#pragma once
// What the testing panel's rows reach beyond their state: the window they test (its browser, its
// state and the tab under test), the application's services, the back-end client, the
// configuration, and the ways to run a test's work off the main thread and to come back to it.
//
// The task pattern of every row: a button starts its work with `startTask` and returns at once;
// the work reads tab, browser and window state through platform::MainActor::run and writes the
// panel's state through `postToPanel`, which drops the write once the panel has gone. Nothing
// waits for a task; a task ends on its own (its token is cancelled only when the program ends).
//
// The program passes its own services (WindowContent); unit tests pass fakes. Main thread only,
// apart from startTask's work.
#include "app/agents/desktop/DesktopTaskRunner.h"
#include "app/browser/Browser.h"
#include "app/devtools/testing/TestingViewState.h"
#include "app/window/WindowVariables.h"
#include "platform/core/Cancellation.h"
#include "platform/core/MainActor.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Gtk {
class Widget;
}
namespace kv::llm {
class Configuration;
}
namespace kv::platform {
class Settings;
}

namespace kv::app {

class ActionManager;
class AgentSettings;
class AuthenticationManager;
class GlobalVariables;
class KevoltaServer;
class TimerSource;
struct DebugOutputItem;

using TestingTask = std::function<void(const platform::CancellationToken&)>;

struct TestingServices {
    // The window under test: its tabs, its state, and the tab the panel was made for (the window's
    // selected tab then). Tasks hold them weakly.
    std::shared_ptr<Browser> browser;
    std::shared_ptr<WindowVariables> windowVariables;
    BrowserTabPtr tab;

    // The application's services; they outlive every window.
    AgentSettings& agentSettings;
    GlobalVariables& globals;
    AuthenticationManager& authentication;
    // The user-defaults file ("skipFirebaseWriteForLLM", the admin settings, the logger's switches).
    platform::Settings& settings;
    KevoltaServer& server;
    const llm::Configuration& configuration;
    TimerSource& timers;

    // Starts a test's work on the platform's work queue and returns at once; `label` names it in
    // the logs.
    std::function<void(std::string label, TestingTask work)> startTask;
    // The user's own key for a model provider ("openai", "google", "anthropic", "kevolta") from the
    // secret store; "" when none is stored. Main thread.
    std::function<std::string(std::string_view provider)> modelKey;
    // The folder the tools' files go to (the desktop folder of XDG user directories); none when
    // the desktop names none.
    std::function<std::optional<std::filesystem::path>()> desktopFolder;
    // The chat's read-only view of one chat item (the working-monologue preview); none shows nothing.
    std::function<std::unique_ptr<Gtk::Widget>(const DebugOutputItem&)> messageView;
    // The conversation a tab's runs report into; none when the tab has none.
    std::function<std::shared_ptr<ActionManager>(const BrowserTab&)> conversationOf;
    // Opens the agents' desktop (accessibility, input) unless it is open, which the tests that read
    // a page's accessibility tree or run scripts need; false when it cannot be opened. Blocks: work
    // threads only.
    std::function<bool()> openAgentDesktop;
    // Runs a task on the whole desktop with the shared agent; done is called once, on any thread.
    std::function<void(DesktopTask, DesktopTaskDone)> runDesktopTask;
};

// Runs write(state) on the main thread while the panel's state still exists; from any thread.
template <class Write> void postToPanel(std::weak_ptr<TestingViewState> panel, Write write) {
    platform::MainActor::post([panel = std::move(panel), write = std::move(write)]() mutable {
        if (auto state = panel.lock())
            write(*state);
    });
}

} // namespace kv::app
