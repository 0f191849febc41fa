#pragma once
// One browser tab: its web view and the coordinator reporting the view's events, its conversation
// and element picker, its place in the tab tree, the state of the agent running in it and the page
// state the window shows. Two tabs are the same tab when they hold the same web view.
//
// Main thread only. Every callback and timer the tab installs holds it weakly and does nothing once
// it is gone.

#include "agent/Core/OutcomeV2.h"
#include "app/browser/ActionPickerManager.h"
#include "app/browser/BrowserEnvironment.h"
#include "app/browser/PacedObservers.h"
#include "app/browser/PageAccess.h"
#include "app/browser/TabWebView.h"
#include "app/browser/WebViewError.h"
#include "app/services/ThreadSafeSet.h"
#include "app/services/server/SavedAction.h"
#include "platform/core/Image.h"
#include "platform/core/Published.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class Browser;

enum class RequestRecommendations { no, yes };

using LoadCompletion = std::function<void(std::shared_ptr<agent::OutcomeV2>)>;

class BrowserTab : public std::enable_shared_from_this<BrowserTab> {
public:
    // Made only by Browser (its placeholder and createTab).
    static std::shared_ptr<BrowserTab> create(std::shared_ptr<const BrowserEnvironment> environment,
                                              std::weak_ptr<Browser> browser,
                                              std::shared_ptr<TabWebView> webView,
                                              std::shared_ptr<TabWebView> parentWebView,
                                              RequestRecommendations requestRecommendations);
    ~BrowserTab();
    BrowserTab(const BrowserTab&) = delete;
    BrowserTab& operator=(const BrowserTab&) = delete;

    bool operator==(const BrowserTab& other) const { return webView_ == other.webView_; }

    TabWebView& webView() const { return *webView_; }
    const std::shared_ptr<TabWebView>& sharedWebView() const { return webView_; }
    const std::shared_ptr<TabWebView>& parentWebView() const { return parentWebView_; }
    std::shared_ptr<Browser> browser() const { return browser_.lock(); }
    TabConversation& actionManager() const { return *actionManager_; }
    const BrowserEnvironment& environment() const { return *environment_; }
    ThreadSafeSet& reusableSubtabs() { return reusableSubtabs_; }

    // The tab tree: the parent is held weakly (the parent holds its children).
    std::shared_ptr<BrowserTab> parent() const { return parent_.lock(); }
    void setParent(const std::shared_ptr<BrowserTab>& parent) { parent_ = parent; }
    platform::Published<std::vector<std::shared_ptr<BrowserTab>>> children;
    platform::Published<bool> folded{true};

    // Run state. Every assignment of agentIsRunning re-evaluates the window recording.
    const platform::Published<bool>& agentIsRunning() const { return agentIsRunning_; }
    // Where observers hear every assignment of the run state; only setAgentIsRunning assigns it.
    platform::Published<bool>::Signal& agentIsRunningChanged() { return agentIsRunning_.changed(); }
    void setAgentIsRunning(bool running);
    platform::Published<bool> reasonInNaturalLanguage{false};
    platform::Published<std::string> explanation;
    platform::Published<bool> alwaysRunSystem2{false};
    // Stops the running agent's task; set by whoever starts one.
    std::function<void()> cancelAgentTask;
    // Marks an agent task as running with its stop; the number names the task for endAgentTask.
    std::uint64_t beginAgentTask(std::function<void()> cancel);
    // The task ended: the tab is idle again unless another task has been begun since.
    void endAgentTask(std::uint64_t task);
    ActionPickerManager actionPickerManager;
    platform::Published<bool> isBlankTab{true};

    // Page state.
    platform::Published<bool> isLoading{false};
    platform::Published<double> loadingProgress{0.0};
    platform::Published<bool> canGoBack{false};
    platform::Published<bool> canGoForward{false};
    bool apiRequest = false;
    int apiPort = 0;
    std::optional<std::pair<double, double>> fakeMouseLocation;
    platform::Published<std::optional<std::string>> url; // settled 1000 ms after the last change
    platform::Published<std::optional<std::string>> pendingUrl{std::nullopt, platform::Announce::always};
    platform::Published<std::optional<std::string>> faviconUrl;
    platform::Published<std::string> pageTitle{"New tab"};
    platform::Published<std::string> pageDisplayTitle{"New tab"};
    platform::Published<bool> searchVisible{false};
    platform::Published<std::optional<WebViewError>> error;
    platform::Published<std::string> query{std::string(), platform::Announce::always}; // the chat input
    platform::Published<std::string> queryQuickJump;
    platform::Published<bool> isQueryFieldFocused{true};
    platform::Published<bool> isQueryQuickJumpFieldFocused{true};
    platform::Published<std::optional<std::string>> inputPopoverText;
    platform::Published<std::shared_ptr<const platform::Image>> screenshot;

    // Navigation. Text starting "data:text" is an HTML page of an agent's (its fenced code when it
    // has some); anything else an address. The completion of an address load is called once: by
    // the load's end, by the time-out, or with a canceled outcome when a later load replaces it.
    void loadURLString(const std::string& text, LoadCompletion completion = {});
    void goBack();
    void goForward();
    // A typed address opened as a run of the tab, reported in the conversation.
    void openTypedURL(const std::string& text, LoadCompletion completion);
    std::string chatHistoryText() const;
    // The send path (AgentLauncher): a message typed or sent to this tab, and the agent it starts.
    void sendMessage(const std::string& text, const std::optional<SavedAction>& bestMatch = std::nullopt,
                     std::function<void()> done = {});
    void startAgent(const std::string& query, std::optional<platform::Image> image,
                    const std::string& context);
    void clearReusableSubtabs();
    // Drops a pending load completion without calling it (the tab is closing).
    void dropPendingDidFinish();
    bool hasPendingDidFinish() const { return static_cast<bool>(pendingDidFinish_); }

    void updatePageDisplayTitle();
    void refreshScreenshot();

    // What the agents read of the page (its accessibility root, tree text, snapshots); each
    // operation states its thread.
    PageAccess& pageAccess() const { return *pageAccess_; }
    std::optional<agent::UIElement> webViewElement() const { return pageAccess_->webViewElement(); }
    // Whether the user sees this tab's page in front: its window is the active one, the window's
    // chat does not cover the page, and the tab is the selected one. Main thread.
    bool isFrontmostTab() const;

    // The reactions to the coordinator's events.
    void handleDidStart();
    void handleDidFinish(const std::shared_ptr<agent::OutcomeV2>& outcome);
    void handleError(const WebViewError& error);
    void handleUrlChange(std::optional<std::string> url);
    void handleTitleChange(std::optional<std::string> title);
    void handleProgressChange(double progress);
    void handleUpdateFavicons();

private:
    BrowserTab(std::shared_ptr<const BrowserEnvironment> environment, std::weak_ptr<Browser> browser,
               std::shared_ptr<TabWebView> webView, std::shared_ptr<TabWebView> parentWebView);
    void start(RequestRecommendations requestRecommendations);
    TabEvents makeEvents();
    void handleSettledUrl(const std::optional<std::string>& settled);
    void completePendingLoad(const std::shared_ptr<agent::OutcomeV2>& outcome);
    void updateAgentRecording(bool running);

    std::shared_ptr<const BrowserEnvironment> environment_;
    std::weak_ptr<Browser> browser_;
    std::shared_ptr<TabWebView> webView_;
    std::shared_ptr<TabWebView> parentWebView_;
    std::weak_ptr<BrowserTab> parent_;
    std::unique_ptr<TabConversation> actionManager_;
    std::unique_ptr<TabCoordinator> coordinator_;
    std::shared_ptr<PageAccess> pageAccess_;
    ThreadSafeSet reusableSubtabs_;
    platform::Published<bool> agentIsRunning_{false, platform::Announce::always};
    std::uint64_t agentTask_ = 0; // the number of the last task begun

    LoadCompletion pendingDidFinish_;
    bool pendingLoadStarted_ = false; // a load began after the completion was stored
    TimerSource::TimerId pendingTimeout_ = 0;

    std::unique_ptr<ThrottledOn<std::string>> queryThrottle_;
    std::unique_ptr<DebouncedOn<std::optional<std::string>>> urlDebounce_;
};

using BrowserTabPtr = std::shared_ptr<BrowserTab>;

} // namespace kv::app
