#pragma once
// The plan runner's subtask host over a window's tabs. Sub-tabs are made with the window's createTab
// under the run's tab (not selected, on the address of the run's page) and take the run's session id;
// a sub-tab whose subtask failed is kept for reuse by reference, weakly: a sub-tab that was closed, or
// that is no longer a child of the run's tab, is dropped and never handed out again. The reuse pool
// belongs to the host, which is made for one agent run.
//
// Worker threads only: every operation that touches a tab hops to the main thread and waits.

#include "app/agents/planner/PlanSubtaskHost.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kv::app {

class ActionManager;
class Browser;
class BrowserTab;

// Runs the subtask executor in a tab (the run's own tab for a blocking subtask, a sub-tab for an
// asynchronous one) with that tab's conversation (makePlanSubtaskExecutor).
using TabSubtaskExecutor = std::function<SubtaskExecutionResult(
    const std::shared_ptr<BrowserTab>& tab, const std::shared_ptr<ActionManager>& conversation,
    const SubtaskExecution& execution, const platform::CancellationToken& token)>;

struct BrowserPlanSubtaskHostParts {
    std::shared_ptr<Browser> browser;
    // The run's tab; absent: sub-tabs are top-level tabs on about:blank.
    std::shared_ptr<BrowserTab> tab;
    // The run's conversation.
    std::shared_ptr<ActionManager> actionManager;
    // The application's scheduler (it outlives every run).
    Scheduler* scheduler = nullptr;
    // The conversation model of a tab.
    std::function<std::shared_ptr<ActionManager>(const BrowserTab&)> conversationOf;
    TabSubtaskExecutor executor;
    std::function<bool()> userIsInternal;
};

class BrowserPlanSubtaskHost final : public PlanSubtaskHost {
public:
    explicit BrowserPlanSubtaskHost(BrowserPlanSubtaskHostParts parts);

    Scheduler& scheduler() override { return *parts_.scheduler; }
    SubtaskExecutionResult execute(const SubtaskExecution& execution,
                                   const platform::CancellationToken& token) override;
    std::optional<Subtab> acquireSubtab() override;
    void markReusable(const std::shared_ptr<PlanSubtab>& tab) override;
    std::string startSubtaskCard(const std::string& title, const std::shared_ptr<PlanSubtab>& tab) override;
    void addCardAction(const std::string& cardID, const std::string& action) override;
    bool userIsInternal() const override;

    // The browser tab behind one of this host's sub-tabs (nullptr for another kind).
    static std::shared_ptr<BrowserTab> browserTabOf(const std::shared_ptr<PlanSubtab>& tab);

private:
    std::shared_ptr<PlanSubtab> wrap(std::shared_ptr<BrowserTab> tab) const;
    std::shared_ptr<BrowserTab> takeReusable();
    std::shared_ptr<BrowserTab> openSubtab();

    BrowserPlanSubtaskHostParts parts_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<BrowserTab>> reusable_; // guarded by mutex_
};

} // namespace kv::app
