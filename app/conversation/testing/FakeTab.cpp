/*
 * Builds a tab joined to its own conversation manager and serves page data that a test puts in
 * through setters. Getters and setters of the page, peer and communicator fields take the same
 * mutex and pass values by copy, so a test may change them while another thread reads. Tabs come
 * from make, which does the wiring.
 */
#include "app/conversation/testing/FakeTab.h"

namespace kv::app::testing {

std::shared_ptr<FakeTab> FakeTab::make(ConversationServices services, std::shared_ptr<FakeTab> parent) {
    // The tab must already be owned by a shared_ptr, because the manager is handed that pointer
    // below.
    auto tab = std::make_shared<FakeTab>();
    tab->manager_ = ActionManager::create(std::move(services));
    tab->parent_ = std::move(parent);
    tab->manager_->setBrowserTab(tab);
    return tab;
}

std::shared_ptr<SDKCommunicator> FakeTab::sdkCommunicator() const {
    std::lock_guard lock(mutex_);
    return communicator_;
}

std::optional<std::string> FakeTab::commandingPeer() const {
    std::lock_guard lock(mutex_);
    return peer_;
}

std::string FakeTab::pageTitle() const {
    std::lock_guard lock(mutex_);
    return title_;
}

std::optional<std::string> FakeTab::pageURL() const {
    std::lock_guard lock(mutex_);
    return url_;
}

std::optional<platform::Image> FakeTab::screenshot() {
    std::lock_guard lock(mutex_);
    return screenshot_;
}

std::optional<std::vector<std::uint8_t>> FakeTab::fullPageSnapshot() {
    std::lock_guard lock(mutex_);
    if (!screenshot_)
        return std::nullopt;
    // Encoding happens under the lock, on the stored screenshot; a failed encoding gives nullopt,
    // just like no screenshot.
    auto png = screenshot_->encodePng();
    return png ? std::optional(std::move(*png)) : std::nullopt;
}

ConversationTab::TreeAndURL FakeTab::accessibilityTreeAndURL() {
    // Counted before the lock is taken, which the atomic counter allows.
    ++treeReads_;
    std::lock_guard lock(mutex_);
    // Tree and URL are read under one lock, so both come from the same setPage call; a missing URL
    // becomes an empty string.
    return {tree_, url_.value_or("")};
}

void FakeTab::setSdkCommunicator(std::shared_ptr<SDKCommunicator> communicator) {
    std::lock_guard lock(mutex_);
    communicator_ = std::move(communicator);
}

void FakeTab::setCommandingPeer(std::optional<std::string> peer) {
    std::lock_guard lock(mutex_);
    peer_ = std::move(peer);
}

void FakeTab::setPage(std::string title, std::optional<std::string> url, std::string tree) {
    std::lock_guard lock(mutex_);
    title_ = std::move(title);
    url_ = std::move(url);
    tree_ = std::move(tree);
}

void FakeTab::setScreenshot(std::optional<platform::Image> image) {
    std::lock_guard lock(mutex_);
    screenshot_ = std::move(image);
}

} // namespace kv::app::testing
