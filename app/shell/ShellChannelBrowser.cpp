/*
 * Carries out the command channel's tab operations on the tabs of one Browser. Each tab handed out
 * is a new, thin wrapper around the shared BrowserTab, while the reply communicator and the
 * commanding peer live on the tab's face, which is looked up at each call. Two wrappers of one tab
 * therefore behave alike but differ as pointers, so compare their communicators instead.
 */
#include "app/shell/ShellChannelBrowser.h"

#include "app/conversation/SDKCommunicator.h"
#include "app/shell/ShellConversation.h"
#include "app/shell/ShellTabFace.h"

#include <algorithm>

namespace kv::app {

namespace {

class ShellChannelTab final : public ChannelTab {
public:
    explicit ShellChannelTab(std::shared_ptr<BrowserTab> tab) : tab_(std::move(tab)) {}

    std::shared_ptr<SDKCommunicator> communicator() const override {
        const auto face = ShellConversation::faceOf(*tab_);
        return face ? face->sdkCommunicator() : nullptr;
    }
    void setIsBlankTab(bool blank) override { tab_->isBlankTab.set(blank); }
    // The tab is marked even when it has no face. An absent peer leaves the face's present one in
    // place.
    void markApiRequest(const std::optional<std::string>& peer) override {
        tab_->apiRequest = true;
        const auto face = ShellConversation::faceOf(*tab_);
        if (!face)
            return;
        face->setApiRequest();
        if (peer)
            face->setCommandingPeer(*peer);
    }
    void setAlwaysRunSystem2() override { tab_->alwaysRunSystem2.set(true); }
    void clearChat() override {
        if (auto manager = ShellConversation::conversationOf(*tab_))
            manager->clearChat();
    }
    void sendMessage(const std::string& text) override { tab_->sendMessage(text); }

    const std::shared_ptr<BrowserTab>& tab() const { return tab_; }

private:
    std::shared_ptr<BrowserTab> tab_;
};

} // namespace

ShellChannelBrowser::ShellChannelBrowser(std::shared_ptr<Browser> browser) : browser_(std::move(browser)) {}

std::shared_ptr<ChannelTab> ShellChannelBrowser::openTab(std::shared_ptr<SDKCommunicator> communicator) {
    auto tab = browser_->createTab({});
    // A tab without a face is still returned, but the communicator is then dropped and the wrapper
    // reports none.
    if (const auto face = ShellConversation::faceOf(*tab))
        face->attachCommunicator(std::move(communicator));
    return std::make_shared<ShellChannelTab>(tab);
}

// With duplicate ids the first tab in the browser's order wins. Tabs without a communicator are
// skipped before ids are compared, so an empty id does not match them.
std::shared_ptr<ChannelTab> ShellChannelBrowser::findTab(const std::string& communicatorId) {
    for (const auto& tab : browser_->browserTabs.get())
        if (const auto face = ShellConversation::faceOf(*tab))
            if (const auto& communicator = face->sdkCommunicator();
                communicator && communicator->id() == communicatorId)
                return std::make_shared<ShellChannelTab>(tab);
    return nullptr;
}

void ShellChannelBrowser::closeTab(const std::shared_ptr<ChannelTab>& tab) {
    // Null, or a ChannelTab of another kind, fails the cast and nothing is closed, so the result
    // of findTab can be passed on untested.
    if (const auto* shellTab = dynamic_cast<const ShellChannelTab*>(tab.get()))
        browser_->closeTab(shellTab->tab());
}

// Counts only tabs with a communicator: two opened by clients and one by the person give 2.
std::size_t ShellChannelBrowser::clientTabCount() {
    const auto& tabs = browser_->browserTabs.get();
    return static_cast<std::size_t>(std::count_if(tabs.begin(), tabs.end(), [&](const auto& tab) {
        const auto face = ShellConversation::faceOf(*tab);
        return face && face->sdkCommunicator();
    }));
}

// Before any tab is opened this wraps the browser's placeholder, so the caller still gets a tab to
// drive.
std::shared_ptr<ChannelTab> ShellChannelBrowser::selectedTab() {
    return std::make_shared<ShellChannelTab>(browser_->selectedBrowserTabUnwrapped.get());
}

} // namespace kv::app
