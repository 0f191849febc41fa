#pragma once
// What the agents read of one tab's page: the root of its accessibility tree, the tree as text,
// its flat text, its HTML and snapshots. Each operation states its thread:
// - webViewElement: any thread. On the main thread it never reads our own process (that would wait
//   for itself) and gives the element kept from an earlier read, or none.
// - webViewElementAsync, findWebAreaElement, focusedElementDescription, screenshotBlocking: worker
//   threads; they never wait for the main thread longer than the environment's mainThreadWait.
// - getOuterHTML, screenshot: main thread, answering through a callback.
//
// Owned by its tab; callbacks and timers hold it weakly.

#include "agent/element/UIElement.h"
#include "app/browser/BrowserEnvironment.h"
#include "app/browser/TabWebView.h"
#include "platform/core/Image.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kv::app {

enum class TreeScope { visible, entire };

class PageAccess : public std::enable_shared_from_this<PageAccess> {
public:
    // The flat page text stops after this many elements, taken breadth first.
    static constexpr std::size_t flatTextLimit = 1000;

    PageAccess(std::shared_ptr<const BrowserEnvironment> environment, std::shared_ptr<TabWebView> webView);

    // The root of the page's accessibility tree, whose frame is the page's frame on screen; none when
    // the page cannot be found. The same element object while the page root is unchanged.
    std::optional<agent::UIElement> webViewElement();
    // The page's tree as text: bounded by the root's frame (what is visible) unless the entire tree
    // is asked for, which is written without links. None without a root.
    std::optional<std::string> webViewElementAsync(TreeScope scope, TreeLinks links);
    // The texts of the page's elements (description, value, title, placeholder) joined with blanks,
    // advertisement frames left out; empty without a root.
    std::string findWebAreaElement();
    // The description of the page's focused element; empty when there is none.
    std::string focusedElementDescription();

    // The document's HTML; none when the page cannot give it.
    void getOuterHTML(std::function<void(std::optional<std::string>)> done);
    // A snapshot of the visible page: a second attempt follows a failed first one after the
    // environment's snapshotRetryDelay; none without a page or after two failures.
    void screenshot(std::function<void(std::optional<platform::Image>)> done);
    // screenshot() from a worker, waiting at most mainThreadWait; none at once on the main thread.
    std::optional<platform::Image> screenshotBlocking();

    const BrowserEnvironment& environment() const { return *environment_; }

private:
    void snapshotAttempt(int attempt, std::function<void(std::optional<platform::Image>)> done);
    agent::UIElement wrap(const platform::NodeHandle& node) const;

    std::shared_ptr<const BrowserEnvironment> environment_;
    std::weak_ptr<TabWebView> webView_; // main thread only
    std::shared_ptr<const WebContentIdentity> identity_;
    mutable std::mutex mutex_;
    std::optional<agent::UIElement> root_; // guarded by mutex_
};

// The ad-frame rule of the flat page text: a web area whose description holds "3rd party ad
// content" or "sponsored ad" in any capitals.
bool isAdvertisementFrame(std::string_view role, std::string_view description);

} // namespace kv::app
