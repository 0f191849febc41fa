/*
 * Lets a stored script or plan act again in a real browser tab, in the background.
 * `makeScriptRunner` hands out a runner for a script, while `runPlan` builds a plan runner, gives
 * it the stored subtask codes and runs it before returning. Both look up the tab and its agent
 * environment at the moment of use, and log an error and give up when either is gone. What they
 * build shares the conversation and takes its cancellation token from the one `session_`.
 */
#include "app/agents/saved_actions/BrowserReplayTab.h"

#include "app/agents/planner/PlanRunner.h"
#include "app/agents/runners/BrowserScriptTab.h"
#include "app/agents/runners/JSAgentRunner.h"
#include "app/agents/runners/TabPageMemory.h"
#include "app/agents/runners/TabRunKit.h"
#include "app/agents/runners/TabScriptRunner.h"
#include "app/agents/sensors/Memory.h"
#include "app/browser/BrowserTab.h"
#include "app/services/Logger.h"

namespace kv::app {

namespace {

// Owns a `JSAgentRunner` and fits it to the replay's interface. `run` returns nothing, so a
// program that fails leaves only a debug line and the caller is not told.
class RunnerOfTab final : public ReplayScriptRunner {
public:
    explicit RunnerOfTab(std::unique_ptr<JSAgentRunner> runner) : runner_(std::move(runner)) {}
    void run(const std::string& code) override {
        if (const auto outcome = runner_->run(code); !outcome)
            Logger::debug("replayed program ended with:", outcome.error());
    }

private:
    std::unique_ptr<JSAgentRunner> runner_;
};

class BrowserReplayTab final : public ReplayTab {
public:
    // `tab` is copied and not moved, because both `tab_` and `scriptTab_` are made from it.
    BrowserReplayTab(std::shared_ptr<BrowserTab> tab, std::shared_ptr<ActionManager> conversation,
                     std::shared_ptr<AgentSettings> settings, PlanRunnerMaker planRunners)
        : tab_(tab), scriptTab_(std::make_shared<BrowserScriptTab>(tab)),
          conversation_(std::move(conversation)), settings_(std::move(settings)),
          planRunners_(std::move(planRunners)) {}

    // The run flag is kept by `scriptTab_` and not here, so reading and setting it go through the
    // same object.
    std::shared_ptr<ActionManager> conversation() const override { return conversation_; }
    bool agentIsRunning() const override { return scriptTab_->agentIsRunning(); }
    void setAgentIsRunning(bool running) override { scriptTab_->setAgentIsRunning(running); }

    // Null when the tab, its environment or the script runner cannot be had. The reason is logged
    // by then, but the caller must check before running.
    std::unique_ptr<ReplayScriptRunner> makeScriptRunner() override {
        auto runner = makeRunner(MemoryActivation::active);
        return runner ? std::make_unique<RunnerOfTab>(std::move(runner)) : nullptr;
    }

    void runPlan(const std::string& code, const std::map<std::string, std::string>& subtaskCodes) override {
        auto runner = makePlanRunner();
        if (!runner)
            return;
        // Has to happen before `run`: the subtasks look up their stored code by query while the
        // plan is running.
        runner->setSubtaskQueryCodeMapping(subtaskCodes);
        if (const auto result = runner->run(code); !result)
            Logger::debug("replayed plan ended with:", result.error());
    }

private:
    std::unique_ptr<PlanRunner> makePlanRunner() {
        // The local pointer keeps the tab alive while the context is put together. A closed tab
        // gives null here and ends in the same error as a tab without an environment.
        const auto tab = tab_.lock();
        auto environment = tab ? tab->environment().agentEnvironment : nullptr;
        if (!environment) {
            Logger::error("The replay has no desktop to act on");
            return nullptr;
        }
        PlannerContext context;
        context.settings.controlMode = ControlMode::background;
        context.tab = tab;
        context.manager = conversation_;
        // Only the natives are taken from the kit. The environment is moved into it, so it must
        // not be used below this point.
        context.natives = makeTabRunKit({.tab = tab_,
                                         .environment = std::move(environment),
                                         .mode = ControlMode::background,
                                         .conversation = conversation_,
                                         .token = session_.token()})
                              .natives;
        // From the same source as the kit's token, so one cancellation of `session_` reaches both
        // the plan runner and the natives it calls.
        context.token = session_.token();
        // Null both when no maker was supplied and when the maker itself gives none; the check
        // below covers the two alike.
        auto runner = planRunners_ ? planRunners_(context) : nullptr;
        if (!runner)
            Logger::error("The replay has no plan runner");
        return runner;
    }

    std::unique_ptr<JSAgentRunner> makeRunner(MemoryActivation activation) {
        // Read when the replay runs: the agents' desktop is opened on the first agent task.
        const auto tab = tab_.lock();
        auto environment = tab ? tab->environment().agentEnvironment : nullptr;
        if (!environment) {
            Logger::error("The replay has no desktop to act on");
            return nullptr;
        }
        // The page memory is created only for an active run; any other activation passes null.
        // Each call makes a new `Memory`, so one runner's memory is not carried over to the next.
        auto made = makeTabScriptRunner(
            {.tab = tab_,
             .conversation = conversation_,
             .environment = std::move(environment),
             .memory = activation == MemoryActivation::active
                           ? tabPageMemory(std::make_shared<Memory>(settings_, activation), tab_)
                           : nullptr,
             .token = session_.token()});
        if (!made) {
            Logger::error("no script runner for the replay:", made.error());
            return nullptr;
        }
        return std::move(*made);
    }

    // Weak, so this member does not keep a closed tab alive. Each use has to lock it and handle
    // null.
    std::weak_ptr<BrowserTab> tab_;
    std::shared_ptr<BrowserScriptTab> scriptTab_;
    std::shared_ptr<ActionManager> conversation_;
    std::shared_ptr<AgentSettings> settings_;
    // May be empty, in which case `runPlan` does nothing beyond logging.
    PlanRunnerMaker planRunners_;
    platform::CancellationSource session_;
};

} // namespace

std::shared_ptr<ReplayTab> makeBrowserReplayTab(std::shared_ptr<BrowserTab> tab,
                                                std::shared_ptr<ActionManager> conversation,
                                                std::shared_ptr<AgentSettings> agentSettings,
                                                PlanRunnerMaker planRunners) {
    return std::make_shared<BrowserReplayTab>(std::move(tab), std::move(conversation),
                                              std::move(agentSettings), std::move(planRunners));
}

} // namespace kv::app
