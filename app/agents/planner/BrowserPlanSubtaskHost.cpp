/*
 * Gives the plan runner tabs to run subtasks in, and cards in the run's conversation to show them.
 * A blocking subtask goes straight to the executor with the run's own tab; for a parallel one
 * acquireSubtab first tries the pool filled by markReusable and opens a new tab only when that
 * yields none. Either way the tab is wrapped in a BrowserPlanSubtab, which pairs it with its
 * conversation and the host's executor. The pool is guarded by mutex_, while the run tab's
 * children and address are read on the main thread.
 */
#include "app/agents/planner/BrowserPlanSubtaskHost.h"

#include "app/browser/Browser.h"
#include "app/browser/BrowserTab.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <algorithm>

namespace kv::app {

namespace {

class BrowserPlanSubtab final : public PlanSubtab {
public:
    BrowserPlanSubtab(std::shared_ptr<BrowserTab> tab, std::shared_ptr<BrowserTab> parent,
                      std::shared_ptr<ActionManager> conversation, TabSubtaskExecutor executor)
        : tab_(std::move(tab)), parent_(std::move(parent)), conversation_(std::move(conversation)),
          executor_(std::move(executor)) {}

    const std::shared_ptr<BrowserTab>& tab() const { return tab_; }
    const std::shared_ptr<ActionManager>& conversation() const { return conversation_; }

    // Queued in order on the main thread without waiting, so a subtask that ends while the main
    // thread is busy ending the run does not hold it up.
    void setAgentIsRunning(bool running) override {
        platform::MainActor::post([tab = tab_, running] { tab->setAgentIsRunning(running); });
    }
    void inheritApiRequest() override {
        // Waits for the main thread, unlike setAgentIsRunning, so the tab has the flag once this
        // returns. Without a parent the flag becomes false.
        platform::MainActor::run(
            [tab = tab_, parent = parent_] { tab->apiRequest = parent && parent->apiRequest; });
    }
    SubtaskExecutionResult execute(const SubtaskExecution& execution,
                                   const platform::CancellationToken& token) override {
        // Calling an empty std::function would throw std::bad_function_call, so a missing executor
        // is turned into an ordinary failed outcome.
        if (!executor_) {
            SubtaskExecutionResult result;
            result.outcome = agent::OutcomeV2::make(agent::OutcomeType::failure, {"No subtask executor."});
            return result;
        }
        return executor_(tab_, conversation_, execution, token);
    }
    void addMessage(const std::string& text, RepeatInParent repeat) override {
        if (!conversation_)
            return;
        ActionManager::MonologueMessage message;
        message.text = text;
        message.owner = DebugOutputItemOwner::agent;
        message.repeatInParent = repeat == RepeatInParent::yes;
        conversation_->addMonologueMessage(std::move(message));
    }

private:
    std::shared_ptr<BrowserTab> tab_;
    std::shared_ptr<BrowserTab> parent_;
    std::shared_ptr<ActionManager> conversation_;
    TabSubtaskExecutor executor_;
};

} // namespace

BrowserPlanSubtaskHost::BrowserPlanSubtaskHost(BrowserPlanSubtaskHostParts parts)
    : parts_(std::move(parts)) {}

std::shared_ptr<BrowserTab> BrowserPlanSubtaskHost::browserTabOf(const std::shared_ptr<PlanSubtab>& tab) {
    auto* subtab = dynamic_cast<BrowserPlanSubtab*>(tab.get());
    return subtab ? subtab->tab() : nullptr;
}

SubtaskExecutionResult BrowserPlanSubtaskHost::execute(const SubtaskExecution& execution,
                                                       const platform::CancellationToken& token) {
    if (!parts_.executor) {
        SubtaskExecutionResult result;
        result.outcome = agent::OutcomeV2::make(agent::OutcomeType::failure, {"No subtask executor."});
        result.step = execution.step;
        return result;
    }
    return parts_.executor(parts_.tab, parts_.actionManager, execution, token);
}

std::shared_ptr<PlanSubtab> BrowserPlanSubtaskHost::wrap(std::shared_ptr<BrowserTab> tab) const {
    // Has to come before the return, which moves tab away. The tab is dereferenced here, so it
    // must not be null; acquireSubtab passes only tabs it has checked.
    auto conversation = parts_.conversationOf ? parts_.conversationOf(*tab) : nullptr;
    return std::make_shared<BrowserPlanSubtab>(std::move(tab), parts_.tab, std::move(conversation),
                                               parts_.executor);
}

std::shared_ptr<BrowserTab> BrowserPlanSubtaskHost::takeReusable() {
    // Each pass removes one entry from the back, so the loop ends when the pool is empty. With A,
    // B and C marked in that order, C closed since and B moved away from the run's tab, the first
    // two passes drop C and B and the third returns A.
    for (;;) {
        std::shared_ptr<BrowserTab> candidate;
        {
            // Held only for the pool itself: keeping the lock across the wait for the main thread
            // below would block markReusable for as long.
            std::lock_guard lock(mutex_);
            if (reusable_.empty())
                return nullptr;
            candidate = reusable_.back().lock();
            reusable_.pop_back();
        }
        if (!candidate)
            continue;
        // Only a sub-tab still filed under the run's tab is handed out again.
        const bool filed = platform::MainActor::run([parent = parts_.tab, candidate] {
            // Without a run tab there is no child list to search, so still having a browser is the
            // test instead.
            if (!parent)
                return candidate->browser() != nullptr;
            const auto& children = parent->children.get();
            return std::any_of(children.begin(), children.end(),
                               [&](const auto& child) { return sameTab(child, candidate); });
        });
        if (filed)
            return candidate;
    }
}

std::shared_ptr<BrowserTab> BrowserPlanSubtaskHost::openSubtab() {
    if (!parts_.browser)
        return nullptr;
    // With no run conversation this is the empty string, and the new tab's conversation still gets
    // it below.
    const std::string session =
        parts_.actionManager ? parts_.actionManager->currentSessionId() : std::string();
    auto tab = platform::MainActor::run([browser = parts_.browser, parent = parts_.tab] {
        CreateTabOptions options;
        std::optional<std::string> address;
        if (parent)
            address = parent->url.get();
        options.request = address.value_or("about:blank");
        options.parent = parent;
        options.select = SelectTab::no;
        return browser->createTab(std::move(options));
    });
    if (tab && parts_.conversationOf)
        if (auto conversation = parts_.conversationOf(*tab))
            conversation->setCurrentSessionId(session);
    return tab;
}

std::optional<PlanSubtaskHost::Subtab> BrowserPlanSubtaskHost::acquireSubtab() {
    if (auto reused = takeReusable()) {
        Logger::debug("Reusing an existing subtab where a previous async subtask failed.");
        // The flag tells the caller whether the tab is new: false here, true for one just opened.
        return Subtab{wrap(std::move(reused)), false};
    }
    auto made = openSubtab();
    if (!made)
        return std::nullopt;
    Logger::debug("Creating a new subtab for async subtask.");
    return Subtab{wrap(std::move(made)), true};
}

void BrowserPlanSubtaskHost::markReusable(const std::shared_ptr<PlanSubtab>& tab) {
    if (auto browserTab = browserTabOf(tab)) {
        std::lock_guard lock(mutex_);
        // Duplicates are not filtered, so a tab should be marked once per failure; two entries
        // could hand the same tab to two subtasks.
        reusable_.push_back(browserTab);
    }
}

std::string BrowserPlanSubtaskHost::startSubtaskCard(const std::string& title,
                                                     const std::shared_ptr<PlanSubtab>& tab) {
    // An empty id means no card was started; addCardAction ignores it, so callers can pass the id
    // on unchecked.
    if (!parts_.actionManager)
        return {};
    auto* subtab = dynamic_cast<BrowserPlanSubtab*>(tab.get());
    std::shared_ptr<ConversationTab> subConversationTab =
        subtab && subtab->conversation() ? subtab->conversation()->browserTab() : nullptr;
    return parts_.actionManager->startMonologue(
        title, std::nullopt, DebugOutputItemOwner::agent,
        SimplePageSnapshot{"Launching parallel subtask", std::nullopt}, true, std::move(subConversationTab));
}

void BrowserPlanSubtaskHost::addCardAction(const std::string& cardID, const std::string& action) {
    if (parts_.actionManager && !cardID.empty())
        parts_.actionManager->addActionToMonologue(action, std::nullopt, true, cardID);
}

bool BrowserPlanSubtaskHost::userIsInternal() const {
    return parts_.userIsInternal && parts_.userIsInternal();
}

} // namespace kv::app
