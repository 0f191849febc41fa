#pragma once
// The conversation's view of a tab that a client of the command channel drives: its reply channel,
// the peer its replies go to, and the tab's state read on the main thread. The channel attaches one
// to each tab it opens or sends to, and makes it the tab's conversation's tab.
//
// Stand-in until the agents' tab face lands: pictures of the whole page and the page's tree text are
// not read here (absent and empty).

#include "app/browser/BrowserTab.h"
#include "app/conversation/ConversationTab.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class ExternalTabFace final : public ConversationTab {
public:
    ExternalTabFace(std::weak_ptr<BrowserTab> tab, std::shared_ptr<SDKCommunicator> communicator);

    bool apiRequest() const override { return apiRequest_.load(); }
    void setApiRequest() { apiRequest_.store(true); }
    std::shared_ptr<SDKCommunicator> sdkCommunicator() const override { return communicator_; }
    std::optional<std::string> commandingPeer() const override;
    void setCommandingPeer(std::string peer);
    std::shared_ptr<ConversationTab> parent() const override { return nullptr; }
    std::shared_ptr<ActionManager> actionManager() const override;

    bool agentIsRunning() const override;
    std::string pageTitle() const override;
    std::optional<std::string> pageURL() const override;
    std::string chatHistoryText() const override;
    std::optional<platform::Image> screenshot() override;
    std::optional<std::vector<std::uint8_t>> fullPageSnapshot() override { return std::nullopt; }
    TreeAndURL accessibilityTreeAndURL() override { return {"", pageURL().value_or("")}; }

    std::shared_ptr<BrowserTab> tab() const { return tab_.lock(); }

private:
    std::weak_ptr<BrowserTab> tab_;
    const std::shared_ptr<SDKCommunicator> communicator_;
    std::atomic<bool> apiRequest_{false};
    mutable std::mutex mutex_;
    std::optional<std::string> commandingPeer_;
};

// The faces of the tabs the channel drives; an entry goes with its tab. Main thread.
class ExternalTabRegistry {
public:
    // The tab's face, made (with communicator) and attached to the tab's conversation when it has none.
    std::shared_ptr<ExternalTabFace> attach(const std::shared_ptr<BrowserTab>& tab,
                                            std::shared_ptr<SDKCommunicator> communicator);
    std::shared_ptr<ExternalTabFace> faceOf(const BrowserTab& tab);

private:
    void prune();
    struct Entry {
        std::weak_ptr<BrowserTab> tab;
        std::shared_ptr<ExternalTabFace> face;
    };
    std::vector<Entry> entries_;
};

} // namespace kv::app
