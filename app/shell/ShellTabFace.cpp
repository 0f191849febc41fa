/*
 * Answers a conversation's questions about its tab from whichever thread asks. The tab is held
 * weakly, and plain state such as the title or address is read through onMain, which gives an
 * empty or false value once the tab is gone. Pictures and the page tree depend on the calling
 * thread: a worker waits for the page to deliver them, while the main thread gets only what is
 * already at hand, or nothing. The communicator and the peer live in the face itself under one
 * mutex, so reading them needs neither the tab nor the main thread.
 */
#include "app/shell/ShellTabFace.h"

#include "app/control/EngineWebView.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/control/perception/PagePerception.h"
#include "app/shell/ShellConversation.h"
#include "platform/core/MainActor.h"

#include <chrono>
#include <future>
#include <memory>

namespace kv::app {

namespace {

// Runs fn with the tab on the main thread (at once when already there); fallback without the tab.
// A tab that closes on the main thread joins its conversation's worker, which may be the caller
// waiting here: the wait ends as soon as the tab is gone, so neither waits for the other.
template <class R, class F> R onMain(const std::weak_ptr<BrowserTab>& weak, R fallback, F fn) {
    const auto read = [weak, fallback, fn]() -> R {
        // The tab is locked only here, on the main thread. A worker waiting below holds no strong
        // reference, otherwise the tab could not expire and end the wait.
        if (auto tab = weak.lock())
            return fn(*tab);
        return fallback;
    };
    if (platform::MainActor::isMainThread())
        return read();
    // The queued job shares the task, so it can still run after the caller has given up; read
    // works on its own copies, not on this stack frame.
    auto task = std::make_shared<std::packaged_task<R()>>(read);
    auto future = task->get_future();
    platform::MainActor::post([task] { (*task)(); });
    // Wakes every 20 ms to look for a closed tab. While the tab lives there is no time limit: a
    // busy main thread keeps the caller waiting.
    while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (weak.expired())
            return fallback;
    return future.get();
}

} // namespace

ShellTabFace::ShellTabFace(std::weak_ptr<BrowserTab> tab) : tab_(std::move(tab)) {}

std::shared_ptr<SDKCommunicator> ShellTabFace::sdkCommunicator() const {
    std::lock_guard lock(mutex_);
    return communicator_;
}

void ShellTabFace::attachCommunicator(std::shared_ptr<SDKCommunicator> communicator) {
    std::lock_guard lock(mutex_);
    if (!communicator_)
        communicator_ = std::move(communicator);
}

std::optional<std::string> ShellTabFace::commandingPeer() const {
    std::lock_guard lock(mutex_);
    return commandingPeer_;
}

// A later call replaces the peer, whereas the communicator is set only once.
void ShellTabFace::setCommandingPeer(std::string peer) {
    std::lock_guard lock(mutex_);
    commandingPeer_ = std::move(peer);
}

std::shared_ptr<ConversationTab> ShellTabFace::parent() const {
    return onMain(tab_, std::shared_ptr<ConversationTab>(),
                  [](BrowserTab& tab) -> std::shared_ptr<ConversationTab> {
                      const auto parent = tab.parent();
                      return parent ? ShellConversation::faceOf(*parent) : nullptr;
                  });
}

// Looks the tab up on the calling thread, without a turn of the main thread.
std::shared_ptr<ActionManager> ShellTabFace::actionManager() const {
    const auto tab = tab_.lock();
    return tab ? ShellConversation::conversationOf(*tab) : nullptr;
}

bool ShellTabFace::agentIsRunning() const {
    return onMain(tab_, false, [](BrowserTab& tab) { return tab.agentIsRunning().get(); });
}

std::string ShellTabFace::pageTitle() const {
    return onMain(tab_, std::string(), [](BrowserTab& tab) { return tab.pageTitle.get(); });
}

std::optional<std::string> ShellTabFace::pageURL() const {
    return onMain(tab_, std::optional<std::string>(), [](BrowserTab& tab) { return tab.url.get(); });
}

std::string ShellTabFace::chatHistoryText() const {
    return onMain(tab_, std::string(), [](BrowserTab& tab) { return tab.chatHistoryText(); });
}

std::optional<platform::Image> ShellTabFace::screenshot() {
    if (!platform::MainActor::isMainThread()) {
        const auto tab = tab_.lock();
        return tab ? tab->pageAccess().screenshotBlocking() : std::nullopt;
    }
    return onMain(tab_, std::optional<platform::Image>(),
                  [](BrowserTab& tab) -> std::optional<platform::Image> {
                      if (const auto& image = tab.screenshot.get())
                          return *image;
                      return std::nullopt;
                  });
}

std::optional<std::vector<std::uint8_t>> ShellTabFace::fullPageSnapshot() {
    if (platform::MainActor::isMainThread())
        return std::nullopt;
    using Picture = std::optional<platform::Image>;
    // The await wraps the picture in a second optional; value_or turns both no answer and an
    // answer without a picture into none.
    auto picture = awaitOnMainActor<Picture>([weak = tab_](std::function<void(Picture)> done) {
                       WebKitWebView* view = engineWebViewOf(weak.lock());
                       if (!view) {
                           // Answering here too lets the waiting worker go on when the tab or its
                           // view is gone.
                           done(std::nullopt);
                           return;
                       }
                       takeFullPageSnapshot(view, std::move(done));
                   }).value_or(std::nullopt);
    return picture ? tiffRepresentation(*picture) : std::nullopt;
}

ConversationTab::TreeAndURL ShellTabFace::accessibilityTreeAndURL() {
    if (platform::MainActor::isMainThread())
        return {"", pageURL().value_or("")};
    const auto tab = tab_.lock();
    if (!tab)
        return {};
    auto tree = tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on);
    return {tree.value_or(""), pageURL().value_or("")};
}

} // namespace kv::app
