#pragma once
// The conversation's view of its tab: the tab's state and pictures read on the main thread, the
// face of the tab it was opened under, and, for a tab a client of the command channel drives, its
// reply channel and the peer its replies go to. Every tab's conversation holds one, made when the
// tab starts (ShellConversation::attachTab); the channel gives the face its communicator when it
// opens or addresses the tab.

#include "app/browser/BrowserTab.h"
#include "app/conversation/ConversationTab.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class ShellTabFace final : public ConversationTab {
public:
    explicit ShellTabFace(std::weak_ptr<BrowserTab> tab);

    bool apiRequest() const override { return apiRequest_.load(); }
    void setApiRequest() { apiRequest_.store(true); }
    std::shared_ptr<SDKCommunicator> sdkCommunicator() const override;
    // The first communicator given stays: a tab answers the client that opened it.
    void attachCommunicator(std::shared_ptr<SDKCommunicator> communicator);
    std::optional<std::string> commandingPeer() const override;
    void setCommandingPeer(std::string peer);
    // The face of the tab this one was opened under (read on the main thread).
    std::shared_ptr<ConversationTab> parent() const override;
    std::shared_ptr<ActionManager> actionManager() const override;

    bool agentIsRunning() const override;
    std::string pageTitle() const override;
    std::optional<std::string> pageURL() const override;
    std::string chatHistoryText() const override;
    // From a worker: a fresh snapshot of the page (waiting at most the environment's main-thread
    // wait); on the main thread: the tab's last published one.
    std::optional<platform::Image> screenshot() override;
    // The whole scrollable page as TIFF data; none on the main thread, which the snapshot needs.
    std::optional<std::vector<std::uint8_t>> fullPageSnapshot() override;
    // The visible page's tree text with its links; empty on the main thread (reading our own
    // process's tree there would wait for itself).
    TreeAndURL accessibilityTreeAndURL() override;

    std::shared_ptr<BrowserTab> tab() const { return tab_.lock(); }

private:
    std::weak_ptr<BrowserTab> tab_;
    std::atomic<bool> apiRequest_{false};
    mutable std::mutex mutex_;
    std::shared_ptr<SDKCommunicator> communicator_;
    std::optional<std::string> commandingPeer_;
};

} // namespace kv::app
