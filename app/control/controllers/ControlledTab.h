#pragma once
// What the controllers use of the tab they act on. The controllers run on agent threads: every call
// here may block its caller, and the tab's implementation does its work on the main thread. The
// page's scripts run as fixed function bodies with their values passed as arguments, never spliced
// into the source.
//
// BrowserTabControl is the one over a real tab (its page root and frontmost test are the tab's
// own); fake/FakeControlledTab serves the unit tests.

#include "agent/element/UIElement.h"
#include "platform/core/Geometry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kv::app {

class BrowserTab;

enum class ScriptErrorKind {
    exception,  // the page threw; the message is the page's exception message
    timeout,    // no answer in time
    noPage,     // the tab or its web view is gone
    mainThread, // called on the main thread, where waiting for the page would deadlock
};

struct ScriptError {
    ScriptErrorKind kind;
    std::string message;
};

using ScriptResult = std::expected<nlohmann::json, ScriptError>;

struct TabLoadState {
    bool agentIsRunning = false;
    bool isLoading = false;
};

// The page is loading while the tab's agent runs: the state the controllers wait out.
inline bool pageIsBusy(const std::optional<TabLoadState>& state) {
    return state && state->agentIsRunning && state->isLoading;
}

// A script run between two readings of the tab's load state.
struct IdleScriptRun {
    // Absent when the page was busy, so the script was not run.
    std::optional<ScriptResult> result;
    // The state read after the script (or instead of it); absent when the tab is gone.
    std::optional<TabLoadState> state;
};

class ControlledTab {
public:
    static constexpr std::chrono::seconds defaultScriptTimeout{10};

    virtual ~ControlledTab() = default;

    // The browser's tab behind this one; none for a tab that is not a browser tab (test doubles).
    virtual std::shared_ptr<BrowserTab> browserTab() const { return nullptr; }
    // Absent when the tab is gone.
    virtual std::optional<TabLoadState> loadState() = 0;
    // The tab is the selected tab of its window and the window is the active one.
    virtual bool isFrontmostTab() = 0;
    // The tab is the selected tab of its window (whether or not the window is active).
    virtual bool isSelectedTab() = 0;
    // Our window holds the keyboard and pointer focus: synthesised input would reach this tab.
    virtual bool windowIsActive() = 0;
    // The page's root element in the accessibility tree.
    virtual std::optional<agent::UIElement> webViewElement() = 0;
    // Runs body as the body of an async function with the arguments as its named parameters; the
    // value it returns (awaited when it is a promise), as JSON (null for undefined).
    virtual ScriptResult callJavaScript(const std::string& body, const nlohmann::json& arguments,
                                        std::chrono::milliseconds timeout = defaultScriptTimeout) = 0;
    // Runs the script only when the page is not busy, and reads the state again after it. A real tab
    // does all three in one trip to the main thread.
    virtual IdleScriptRun callJavaScriptWhenIdle(const std::string& body, const nlohmann::json& arguments,
                                                 std::chrono::milliseconds timeout = defaultScriptTimeout);
    // Scrolls the page by x and y page pixels; false when the tab is gone.
    virtual bool scrollBy(double x, double y) = 0;

    // Where the agent last acted, in screen points.
    std::optional<platform::Point> fakeMouseLocation() const {
        std::lock_guard lock(mutex_);
        return fakeMouseLocation_;
    }
    void setFakeMouseLocation(std::optional<platform::Point> point) {
        std::lock_guard lock(mutex_);
        fakeMouseLocation_ = point;
    }

private:
    mutable std::mutex mutex_;
    std::optional<platform::Point> fakeMouseLocation_; // guarded by mutex_
};

} // namespace kv::app
