/*
 * Gives a conversation access to a browser tab it does not own. Reads of the tab's state go
 * through onMain, which locks the weak pointer and copies the value out, so a closed tab yields an
 * empty or false answer. The registry keeps one face per tab and makes it the conversation's tab
 * when attaching.
 */
#include "app/shell/ExternalTabFace.h"

#include "app/shell/ShellConversation.h"
#include "platform/core/MainActor.h"

namespace kv::app {

namespace {

// Runs fn with the tab on the main thread (at once when already there); fallback without the tab.
template <class R, class F> R onMain(const std::weak_ptr<BrowserTab>& weak, R fallback, F fn) {
    // Locks inside the task, not before it, so a tab that closes while the call waits for the main
    // thread gives the fallback.
    const auto read = [&]() -> R {
        if (auto tab = weak.lock())
            return fn(*tab);
        return fallback;
    };
    if (platform::MainActor::isMainThread())
        return read();
    return platform::MainActor::run(read);
}

} // namespace

ExternalTabFace::ExternalTabFace(std::weak_ptr<BrowserTab> tab, std::shared_ptr<SDKCommunicator> communicator)
    : tab_(std::move(tab)), communicator_(std::move(communicator)) {}

std::optional<std::string> ExternalTabFace::commandingPeer() const {
    // The peer is returned as a copy made under the lock, so a concurrent setCommandingPeer cannot
    // change it under the reader.
    std::lock_guard lock(mutex_);
    return commandingPeer_;
}

void ExternalTabFace::setCommandingPeer(std::string peer) {
    std::lock_guard lock(mutex_);
    commandingPeer_ = std::move(peer);
}

std::shared_ptr<ActionManager> ExternalTabFace::actionManager() const {
    const auto tab = tab_.lock();
    return tab ? ShellConversation::conversationOf(*tab) : nullptr;
}

bool ExternalTabFace::agentIsRunning() const {
    return onMain(tab_, false, [](BrowserTab& tab) { return tab.agentIsRunning().get(); });
}

std::string ExternalTabFace::pageTitle() const {
    return onMain(tab_, std::string(), [](BrowserTab& tab) { return tab.pageTitle.get(); });
}

std::optional<std::string> ExternalTabFace::pageURL() const {
    return onMain(tab_, std::optional<std::string>(), [](BrowserTab& tab) { return tab.url.get(); });
}

std::string ExternalTabFace::chatHistoryText() const {
    return onMain(tab_, std::string(), [](BrowserTab& tab) { return tab.chatHistoryText(); });
}

std::optional<platform::Image> ExternalTabFace::screenshot() {
    return onMain(tab_, std::optional<platform::Image>(),
                  [](BrowserTab& tab) -> std::optional<platform::Image> {
                      if (const auto& image = tab.screenshot.get())
                          return *image;
                      return std::nullopt;
                  });
}

std::shared_ptr<ExternalTabFace> ExternalTabRegistry::attach(const std::shared_ptr<BrowserTab>& tab,
                                                             std::shared_ptr<SDKCommunicator> communicator) {
    // A tab keeps its first face; the communicator passed in a later call is dropped.
    if (auto face = faceOf(*tab))
        return face;
    prune();
    auto face = std::make_shared<ExternalTabFace>(tab, std::move(communicator));
    // Only weak references to the tab are kept, here and in the face, so the registry never keeps
    // a tab alive.
    entries_.push_back({tab, face});
    if (auto manager = ShellConversation::conversationOf(*tab))
        manager->setBrowserTab(face);
    return face;
}

std::shared_ptr<ExternalTabFace> ExternalTabRegistry::faceOf(const BrowserTab& tab) {
    // Comparing a locked pointer keeps a dead entry from matching a new tab at the same address.
    for (const auto& entry : entries_)
        if (auto held = entry.tab.lock(); held && held.get() == &tab)
            return entry.face;
    return nullptr;
}

void ExternalTabRegistry::prune() {
    std::erase_if(entries_, [](const Entry& entry) { return entry.tab.expired(); });
}

} // namespace kv::app
