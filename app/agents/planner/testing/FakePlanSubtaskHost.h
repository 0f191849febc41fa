#pragma once
// A subtask host for unit tests: a real scheduler at the test's limit, executors the test chooses
// (on the run's own tab and in sub-tabs), sub-tabs that are counted and reused as the browser's host
// reuses them, cards and messages recorded, and the peak number of sub-tab executors running at once.

#include "app/agents/planner/PlanSubtaskHost.h"
#include "app/control/Scheduler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::app::testing {

class FakePlanSubtaskHost final : public PlanSubtaskHost,
                                  public std::enable_shared_from_this<FakePlanSubtaskHost> {
public:
    using Executor =
        std::function<SubtaskExecutionResult(const SubtaskExecution&, const platform::CancellationToken&)>;
    struct Card {
        std::string title;
        std::vector<std::string> actions;
    };

    explicit FakePlanSubtaskHost(int parallelism);

    static SubtaskExecutionResult succeed(std::string value);
    static SubtaskExecutionResult fail(std::string lastMessage);

    void setOwnTabExecutor(Executor executor);
    void setSubtabExecutor(Executor executor);
    void setInternal(bool internal);
    // acquireSubtab gives nothing from now on.
    void setNoSubtabs();

    std::vector<SubtaskExecution> executions() const;
    int peakRunning() const;
    int subtabsOpened() const;
    int reusableCount() const;
    std::vector<Card> cards() const;
    std::vector<std::string> subtabMessages() const;

    Scheduler& scheduler() override { return scheduler_; }
    SubtaskExecutionResult execute(const SubtaskExecution& execution,
                                   const platform::CancellationToken& token) override;
    std::optional<Subtab> acquireSubtab() override;
    void markReusable(const std::shared_ptr<PlanSubtab>& tab) override;
    std::string startSubtaskCard(const std::string& title, const std::shared_ptr<PlanSubtab>& tab) override;
    void addCardAction(const std::string& cardID, const std::string& action) override;
    bool userIsInternal() const override;

private:
    class Tab;
    SubtaskExecutionResult executeInSubtab(const SubtaskExecution& execution,
                                           const platform::CancellationToken& token);
    void addSubtabMessage(std::string text);

    Scheduler scheduler_;
    mutable std::mutex mutex_;
    Executor ownTab_;                          // guarded by mutex_
    Executor subtab_;                          // guarded by mutex_
    bool internal_ = true;                     // guarded by mutex_
    bool noSubtabs_ = false;                   // guarded by mutex_
    std::vector<SubtaskExecution> executions_; // guarded by mutex_
    int running_ = 0;                          // guarded by mutex_
    int peak_ = 0;                             // guarded by mutex_
    int opened_ = 0;                           // guarded by mutex_
    std::vector<std::shared_ptr<PlanSubtab>>
        open_; // the open sub-tabs, as a window keeps them; guarded by mutex_
    std::vector<std::weak_ptr<PlanSubtab>> reusable_; // guarded by mutex_
    std::vector<Card> cards_;                         // guarded by mutex_
    std::vector<std::string> messages_;               // guarded by mutex_
};

} // namespace kv::app::testing
