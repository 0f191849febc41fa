/*
 * Lets a session drive a BrowserTab and its conversation through the SessionTab interface. The run
 * flag and the agent task are handled on the main thread: a change is posted, while a call that
 * needs an answer waits for it. An agent job goes to the send path's queue, and the task number
 * from beginAgentTask ties its end to its start. Reports go through the action manager's
 * conversation tab and are dropped when a link on that way is missing. The browser tab is held
 * weakly, so pending work does not keep a closed tab alive.
 */
#include "app/agents/session/BrowserSessionTab.h"

#include "app/browser/BrowserTab.h"
#include "app/browser/SendPathEnvironment.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationTab.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <atomic>

namespace kv::app {

namespace {

class BrowserSessionTab final : public SessionTab {
public:
    explicit BrowserSessionTab(BrowserSessionTabParts parts) : parts_(std::move(parts)) {}

    // May return before the flag has changed, since the change is only posted.
    void setAgentIsRunning(bool running) override {
        onMain([running](BrowserTab& tab) { tab.setAgentIsRunning(running); });
    }

    // A tab that is gone counts as not running.
    bool agentIsRunning() const override {
        auto tab = parts_.tab.lock();
        if (!tab)
            return false;
        if (platform::MainActor::isMainThread())
            return tab->agentIsRunning().get();
        // Capturing the local pointer by reference works because run hands back the value, so this
        // frame outlives the read.
        return platform::MainActor::run([&tab] { return tab->agentIsRunning().get(); });
    }

    // Returns whether the job was queued, not whether it finished. False means the tab is gone,
    // already runs a task or has no agent queue; in those cases no task was begun.
    bool startAgentTask(std::function<void(const platform::CancellationToken&)> job) override {
        auto start = [weak = parts_.tab, job = std::move(job)]() mutable {
            auto tab = weak.lock();
            // The check and beginAgentTask run in one main-thread call, so two starts cannot both
            // find the tab idle.
            if (!tab || tab->agentIsRunning().get())
                return false;
            auto send = tab->environment().sendPath;
            if (!send || !send->agentQueue)
                return false;
            // Shared by two holders: the tab cancels through the callback, and the queue receives
            // the token of the same source.
            auto source = std::make_shared<platform::CancellationSource>();
            const std::uint64_t task = tab->beginAgentTask([source] { source->cancel(); });
            send->agentQueue->post(
                [weak, job = std::move(job), task, source](const platform::CancellationToken& token) {
                    job(token);
                    // Posted after the job returns, with the number of this very task, so the tab
                    // can tell which run ended.
                    platform::MainActor::post([weak, task] {
                        if (auto ended = weak.lock())
                            ended->endAgentTask(task);
                    });
                },
                source->token());
            return true;
        };
        if (platform::MainActor::isMainThread())
            return start();
        return platform::MainActor::run(start);
    }

    bool apiRequest() const override {
        auto tab = parts_.tab.lock();
        return tab && tab->apiRequest;
    }

    bool conversationTabServesRequest() const override {
        auto tab = conversationTab();
        return tab && tab->apiRequest();
    }

    void sendScreenshot(const platform::Image& image) override {
        if (auto sdk = communicator())
            sdk->reportStatus("message", image, nlohmann::ordered_json::object());
    }

    // A response of "ok" is sent as {"response": "ok"}, without an image.
    void reportMetric(const std::string& response) override {
        if (auto sdk = communicator())
            sdk->reportStatus("metric", std::nullopt, nlohmann::ordered_json{{"response", response}});
    }

    void sendFinalImage(nlohmann::ordered_json info) override {
        auto tab = conversationTab();
        if (!tab)
            return;
        // The closure holds the conversation tab found now, so a later change of tab does not
        // redirect the image. The app:: prefix is needed because this method hides the free
        // function of the same name.
        platform::MainActor::post([tab, info = std::move(info)] { app::sendFinalImage(tab, info); });
    }

    void logNetworkStatus() override {
        if (parts_.logNetworkStatus)
            parts_.logNetworkStatus();
    }

private:
    std::shared_ptr<ConversationTab> conversationTab() const {
        return parts_.manager ? parts_.manager->browserTab() : nullptr;
    }

    std::shared_ptr<SDKCommunicator> communicator() const {
        auto tab = conversationTab();
        return tab ? tab->sdkCommunicator() : nullptr;
    }

    // The tab is looked up again when the change runs; if it has closed by then, the change is
    // dropped.
    void onMain(std::function<void(BrowserTab&)> change) {
        platform::MainActor::post([weak = parts_.tab, change = std::move(change)] {
            if (auto tab = weak.lock())
                change(*tab);
        });
    }

    // Set in the constructor and only read afterwards, so the methods use it without a lock.
    BrowserSessionTabParts parts_;
};

} // namespace

std::shared_ptr<SessionTab> browserSessionTab(BrowserSessionTabParts parts) {
    return std::make_shared<BrowserSessionTab>(std::move(parts));
}

} // namespace kv::app
