#pragma once
// What a tab uses of its web view. KevoltaWebView is the engine's; tests use fake/FakeTabWebView.
// Main thread only.

#include "agent/Core/OutcomeV2.h"
#include "app/browser/FaviconUrl.h"
#include "app/browser/WebContentIdentity.h"
#include "app/browser/WebViewDownload.h"
#include "app/browser/WebViewError.h"
#include "platform/core/Image.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class Browser;
class BrowserTab;

// The page's saved-form-field bridge as the tab drives it; this one does nothing.
class PasswordsAdapter {
public:
    virtual ~PasswordsAdapter() = default;
    virtual void saveCapturedFields() {}
    // Fills the page from the first memo saved for its host, if any.
    virtual void fillFromMatchingMemo() {}
    // The tab's address stayed put for a while: this one ends the continuous fill.
    virtual void pageSettled(const std::optional<std::string>& url) {
        (void)url;
        attemptContinuousAutoFill = false;
    }
    bool attemptContinuousAutoFill = false;
};

// The page events a coordinator reports to its tab.
struct TabEvents {
    std::function<void()> didStart;
    std::function<void(std::shared_ptr<agent::OutcomeV2>)> didFinish;
    std::function<void(const WebViewError&)> onError;
    std::function<void(std::optional<std::string>)> onUrlChange;
    std::function<void(std::optional<std::string>)> onTitleChange;
    std::function<void(double)> onProgressChange;
    std::function<void(std::shared_ptr<WebViewDownload>)> onNewDownload;
    std::function<void(DownloadKey)> onDownloadFinished;
    std::function<void(DownloadKey, const std::string&)> onDownloadError;
    std::function<void(const std::vector<FaviconUrl>&)> updateFavicons;
};

// Whatever reports a web view's events to its tab; alive as long as the tab holds it.
class TabCoordinator {
public:
    virtual ~TabCoordinator() = default;
};

struct CoordinatorContext {
    std::weak_ptr<Browser> browser;
    std::weak_ptr<BrowserTab> tab;
    TabEvents events;
};

class TabWebView {
public:
    virtual ~TabWebView() = default;

    virtual std::optional<std::string> uri() const = 0;
    virtual std::optional<std::string> title() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;

    virtual void loadUri(const std::string& uri) = 0;
    // Shows html with no base address.
    virtual void loadHtml(const std::string& html) = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reloadFromOrigin() = 0;
    // The visible page as an image, or why it could not be taken.
    virtual void snapshot(std::function<void(std::expected<platform::Image, std::string>)> done) = 0;
    // Runs script in the page's main frame; its result as text when it is a string, otherwise why
    // not (a script error, or a result of another kind).
    virtual void evaluateJavaScript(const std::string& script,
                                    std::function<void(std::expected<std::string, std::string>)> done) = 0;
    // How the accessibility side finds this view; shared, so other threads may read it.
    virtual std::shared_ptr<const WebContentIdentity> contentIdentity() const = 0;
    // Whether the window holding the view is the desktop's active window.
    virtual bool isInActiveWindow() const = 0;

    virtual PasswordsAdapter& passwords() = 0;
    // Makes the delegate that answers this view's engine and reports its events to the tab.
    virtual std::unique_ptr<TabCoordinator> makeCoordinator(CoordinatorContext context) = 0;
};

} // namespace kv::app
