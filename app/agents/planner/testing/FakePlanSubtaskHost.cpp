/*
 * In-memory host for plan subtasks that runs scripted executors in place of real agents and
 * records what was asked of it. A subtask runs either directly through execute or through a tab
 * from acquireSubtab, whose own execute calls back into the host's executeInSubtab. Both paths log
 * the execution, then call the executor set for that path, or return a failure if none is set.
 * Setters, recorders and getters share state under one mutex, and getters return copies, so
 * results can be read while subtasks run.
 */
#include "app/agents/planner/testing/FakePlanSubtaskHost.h"

namespace kv::app::testing {

// Forwards work to the host through a weak pointer, so a tab does not keep its host alive. Once
// the host is gone, execute fails with "no host" and messages are dropped.
class FakePlanSubtaskHost::Tab final : public PlanSubtab {
public:
    explicit Tab(std::weak_ptr<FakePlanSubtaskHost> host) : host_(std::move(host)) {}
    void setAgentIsRunning(bool) override {}
    void inheritApiRequest() override {}
    SubtaskExecutionResult execute(const SubtaskExecution& execution,
                                   const platform::CancellationToken& token) override {
        // The locked pointer keeps the host alive until the forwarded run returns.
        auto host = host_.lock();
        return host ? host->executeInSubtab(execution, token) : fail("no host");
    }
    void addMessage(const std::string& text, RepeatInParent) override {
        if (auto host = host_.lock())
            host->addSubtabMessage(text);
    }

private:
    std::weak_ptr<FakePlanSubtaskHost> host_;
};

FakePlanSubtaskHost::FakePlanSubtaskHost(int parallelism) {
    scheduler_.setMaxConcurrentTasks(parallelism);
}

SubtaskExecutionResult FakePlanSubtaskHost::succeed(std::string value) {
    SubtaskExecutionResult result;
    result.outcome = agent::OutcomeV2::make(agent::OutcomeType::success, {}, agent::Value(std::move(value)));
    return result;
}

SubtaskExecutionResult FakePlanSubtaskHost::fail(std::string lastMessage) {
    SubtaskExecutionResult result;
    result.outcome = agent::OutcomeV2::make(agent::OutcomeType::failure, {std::move(lastMessage)});
    return result;
}

void FakePlanSubtaskHost::setOwnTabExecutor(Executor executor) {
    std::lock_guard lock(mutex_);
    ownTab_ = std::move(executor);
}

void FakePlanSubtaskHost::setSubtabExecutor(Executor executor) {
    std::lock_guard lock(mutex_);
    subtab_ = std::move(executor);
}

void FakePlanSubtaskHost::setInternal(bool internal) {
    std::lock_guard lock(mutex_);
    internal_ = internal;
}

void FakePlanSubtaskHost::setNoSubtabs() {
    std::lock_guard lock(mutex_);
    noSubtabs_ = true;
}

std::vector<SubtaskExecution> FakePlanSubtaskHost::executions() const {
    std::lock_guard lock(mutex_);
    return executions_;
}

int FakePlanSubtaskHost::peakRunning() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

int FakePlanSubtaskHost::subtabsOpened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

// Counts entries whose tab may already have expired, since those are discarded only when
// acquireSubtab reaches them.
int FakePlanSubtaskHost::reusableCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(reusable_.size());
}

std::vector<FakePlanSubtaskHost::Card> FakePlanSubtaskHost::cards() const {
    std::lock_guard lock(mutex_);
    return cards_;
}

std::vector<std::string> FakePlanSubtaskHost::subtabMessages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

SubtaskExecutionResult FakePlanSubtaskHost::execute(const SubtaskExecution& execution,
                                                    const platform::CancellationToken& token) {
    Executor executor;
    {
        std::lock_guard lock(mutex_);
        executions_.push_back(execution);
        // Copied under the lock but called after its release, so the executor can call back into
        // the host without deadlocking. Own-tab runs leave the running count and peak untouched.
        executor = ownTab_;
    }
    return executor ? executor(execution, token) : fail("no executor");
}

SubtaskExecutionResult FakePlanSubtaskHost::executeInSubtab(const SubtaskExecution& execution,
                                                            const platform::CancellationToken& token) {
    Executor executor;
    {
        std::lock_guard lock(mutex_);
        executions_.push_back(execution);
        executor = subtab_;
        // Increments before comparing, so the new run is included: two overlapping runs take
        // running_ from 0 to 2 and peak_ to 2, which stays 2 after both finish.
        peak_ = std::max(peak_, ++running_);
    }
    // Runs unlocked; holding the mutex here would serialise subtab runs and keep the peak at 1.
    auto result = executor ? executor(execution, token) : fail("no executor");
    std::lock_guard lock(mutex_);
    --running_;
    return result;
}

std::optional<PlanSubtaskHost::Subtab> FakePlanSubtaskHost::acquireSubtab() {
    std::lock_guard lock(mutex_);
    // Checked first, so even tabs already marked reusable are withheld.
    if (noSubtabs_)
        return std::nullopt;
    // Takes the most recently marked tab first, discarding expired ones on the way. The false flag
    // marks a reused tab, which does not add to opened_.
    while (!reusable_.empty()) {
        auto tab = reusable_.back().lock();
        reusable_.pop_back();
        if (tab)
            return Subtab{tab, false};
    }
    ++opened_;
    // The host must be owned by a shared_ptr, or the tab gets an empty weak pointer and its runs
    // fail.
    auto tab = std::make_shared<Tab>(weak_from_this());
    open_.push_back(tab);
    return Subtab{tab, true};
}

void FakePlanSubtaskHost::markReusable(const std::shared_ptr<PlanSubtab>& tab) {
    std::lock_guard lock(mutex_);
    reusable_.push_back(tab);
}

std::string FakePlanSubtaskHost::startSubtaskCard(const std::string& title,
                                                  const std::shared_ptr<PlanSubtab>&) {
    std::lock_guard lock(mutex_);
    cards_.push_back(Card{title, {}});
    // The ID is the card's index as text, so the first card is "0"; it stays valid because cards
    // are only appended.
    return std::to_string(cards_.size() - 1);
}

void FakePlanSubtaskHost::addCardAction(const std::string& cardID, const std::string& action) {
    std::lock_guard lock(mutex_);
    // Throws if the ID is not numeric or is past the last card.
    cards_.at(std::stoul(cardID)).actions.push_back(action);
}

bool FakePlanSubtaskHost::userIsInternal() const {
    std::lock_guard lock(mutex_);
    return internal_;
}

void FakePlanSubtaskHost::addSubtabMessage(std::string text) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(text));
}

} // namespace kv::app::testing
