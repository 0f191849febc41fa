#pragma once
// A browser tab for conversation tests: every answer is a field the test sets; the tab owns its
// conversation as the real one does.

#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationTab.h"
#include "app/conversation/SDKCommunicator.h"

#include <atomic>
#include <mutex>

namespace kv::app::testing {

class FakeTab final : public ConversationTab, public std::enable_shared_from_this<FakeTab> {
public:
    // A tab with a new conversation over the services (its browserTab set to the tab).
    static std::shared_ptr<FakeTab> make(ConversationServices services,
                                         std::shared_ptr<FakeTab> parent = nullptr);

    bool apiRequest() const override { return apiRequest_.load(); }
    std::shared_ptr<SDKCommunicator> sdkCommunicator() const override;
    std::optional<std::string> commandingPeer() const override;
    // Returned without a lock, as nothing reassigns the parent after make; null for a tab made
    // without one.
    std::shared_ptr<ConversationTab> parent() const override { return parent_; }
    std::shared_ptr<ActionManager> actionManager() const override { return manager_; }
    bool agentIsRunning() const override { return agentIsRunning_.load(); }
    std::string pageTitle() const override;
    std::optional<std::string> pageURL() const override;
    // The one fixed answer: an empty history element, whatever the conversation holds.
    std::string chatHistoryText() const override { return "<chatHistory></chatHistory>"; }
    std::optional<platform::Image> screenshot() override;
    std::optional<std::vector<std::uint8_t>> fullPageSnapshot() override;
    TreeAndURL accessibilityTreeAndURL() override;

    void setApiRequest(bool value) { apiRequest_ = value; }
    void setAgentIsRunning(bool value) { agentIsRunning_ = value; }
    void setSdkCommunicator(std::shared_ptr<SDKCommunicator> communicator);
    void setCommandingPeer(std::optional<std::string> peer);
    void setPage(std::string title, std::optional<std::string> url, std::string tree);
    void setScreenshot(std::optional<platform::Image> image);

    // How many times accessibilityTreeAndURL was called, so a test can check that the tree is read
    // no more than needed.
    int treeReads() const { return treeReads_.load(); }

private:
    std::shared_ptr<ActionManager> manager_;
    std::shared_ptr<FakeTab> parent_;
    std::atomic<bool> apiRequest_{false};
    std::atomic<bool> agentIsRunning_{false};
    std::atomic<int> treeReads_{0};
    // Guards the fields declared below it; mutable so that const getters can lock.
    mutable std::mutex mutex_;
    std::shared_ptr<SDKCommunicator> communicator_;
    std::optional<std::string> peer_;
    std::string title_;
    std::optional<std::string> url_;
    std::string tree_;
    std::optional<platform::Image> screenshot_;
};

} // namespace kv::app::testing
