#pragma once
// A tab's answer to its web view's engine: reports page events to the tab (start, finish, soft and
// hard failures, address, title and progress changes, downloads, icons), decides what loads in
// place, what is downloaded, handed to the system or opened as a tab or a pop-up window, and
// answers page dialogs, permission requests and file choosers.
//
// Every navigation ends in exactly one didFinish: a finish, a failure, or our own time-out (a hard
// "timed out" failure). Dialogs are answered asynchronously; while an agent runs in the tab they are
// accepted without a window and noted in its conversation, and camera and microphone are refused.
//
// Main thread only.

#include "app/browser/TabWebView.h"
#include "app/browser/WebViewError.h"
#include "app/ui/TimerSource.h"
#include "platform/core/GObjectPtr.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _GtkWidget GtkWidget;
typedef struct _GError GError;

namespace kv::app {

class KevoltaWebView;

// How a failed navigation counts: soft (cancelled, or interrupted by a policy change) or hard.
enum class FailureKind { soft, hard };
FailureKind classifyFailure(const GError* error);
// The error as the tab keeps it: a network-layer failure or any other.
WebViewError webViewErrorFrom(const GError* error, std::optional<std::string> failingUri);
// The icon candidates of a page, from the favicon script's JSON result and the page address; the
// page's /favicon.ico when it names none.
std::vector<FaviconUrl> collectFavicons(const std::string& resultJson,
                                        const std::optional<std::string>& pageUri);

class WebViewCoordinator final : public TabCoordinator {
public:
    WebViewCoordinator(std::shared_ptr<KevoltaWebView> webView, CoordinatorContext context);
    ~WebViewCoordinator() override;
    WebViewCoordinator(const WebViewCoordinator&) = delete;
    WebViewCoordinator& operator=(const WebViewCoordinator&) = delete;

    // The pop-up windows this tab's pages opened and have not closed themselves.
    std::size_t popupCount() const { return popups_.size(); }
    GtkWidget* popupWindow(std::size_t index) const;

    struct Callbacks;
    struct Popup;
    struct Pending;
    struct DownloadEvents;

private:
    bool agentIsRunning() const;
    void armTimeout();
    void onTimeout();
    void reportFinish();
    void reportFailure(int loadEvent, const std::string& failingUri, const GError* error);
    void runFaviconScript();
    void publishFavicons(const std::vector<FaviconUrl>& icons);
    bool decideNavigation(void* decision, bool newWindow);
    bool decideResponse(void* decision);
    GtkWidget* createRelated(void* navigationAction);
    void readyToShow(WebKitWebView* created);
    void openPopup(const std::shared_ptr<KevoltaWebView>& view, int x, int y, int width, int height);
    void closePopup(WebKitWebView* view);
    void startDownload(WebKitDownload* download);
    void noteInConversation(const std::string& text);

    std::shared_ptr<KevoltaWebView> webView_;
    CoordinatorContext context_;
    TimerSource* timers_;
    std::shared_ptr<WebViewCoordinator*> token_; // callbacks of async calls hold it weakly
    TimerSource::TimerId timeout_ = 0;
    bool navigationEnded_ = false; // the current navigation reported its failure or time-out already
    unsigned long downloadHandler_ = 0;
    std::map<WebKitWebView*, std::shared_ptr<Pending>> pending_; // views made for page windows, not yet shown
    std::vector<std::unique_ptr<Popup>> popups_;
    std::map<std::string, bool> mediaAnswers_; // per page origin, for this tab's life
};

} // namespace kv::app
