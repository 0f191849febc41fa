/*
 * Runs script text on a tab through one of three runners. Each entry point first has makeKit check
 * the inputs and build the controllers, natives and page memory, then fills that runner's parts
 * from the kit, creates the runner and returns what its run returns. An error from makeKit or from
 * the runner's create comes back as the error value before any script has run. The callbacks in
 * the parts capture copies of what they need and not the kit, which is local to each function.
 */
#include "app/devtools/testing/TabScriptRuns.h"

#include "agent/Core/AgentEnvironment.h"
#include "app/agents/runners/CustomJsonParse.h"
#include "app/agents/runners/JSAgentRunner.h"
#include "app/agents/runners/TabPageMemory.h"
#include "app/agents/runners/TabRunKit.h"
#include "app/agents/sensors/Memory.h"
#include "app/browser/BrowserTab.h"
#include "app/browser/PageAccess.h"
#include "app/control/controllers/GeneralController.h"
#include "app/control/controllers/JsController.h"
#include "app/conversation/ActionManager.h"
#include "app/services/AgentSettings.h"

namespace kv::app {

namespace {

// Passed as maxSteps to the planner and system-2 runners; the script runner is given no step
// limit.
constexpr int maxRunSteps = 200;

// What every kind of run shares: the controllers, the natives over them and the page memory.
struct RunKit : TabRunKit {
    std::shared_ptr<PageMemory> memory;
};

// The tab is checked before its environment because the environment is read through it. Both are
// checked before anything is built, so a caller that gets a kit has a tab and an environment.
std::expected<RunKit, std::string> makeKit(const TabScriptRunInputs& inputs, TabContent content) {
    if (!inputs.tab)
        return std::unexpected("no tab");
    const auto& environment = inputs.tab->environment().agentEnvironment;
    if (!environment)
        return std::unexpected("the agents' desktop is not open");
    // The memory slot starts null and is filled below, before the kit is returned.
    RunKit kit{makeTabRunKit({.tab = inputs.tab,
                              .environment = environment,
                              .mode = inputs.mode,
                              .content = content,
                              .conversation = inputs.conversation,
                              .token = inputs.token}),
               nullptr};
    // Not owned: the settings outlive every run.
    std::shared_ptr<AgentSettings> settings(std::shared_ptr<void>(), inputs.agentSettings);
    // A shared_ptr made from an empty owner points at the settings but counts no owners, so copies
    // of it can be dropped without deleting them.
    kit.memory = tabPageMemory(std::make_shared<Memory>(settings, MemoryActivation::inactive), inputs.tab);
    return kit;
}

// The callback itself does not keep the tab alive: it locks the weak pointer at each call and does
// nothing once the tab is gone.
std::function<void()> goBack(const std::shared_ptr<BrowserTab>& tab) {
    return [weak = std::weak_ptr<BrowserTab>(tab)] {
        if (auto tab = weak.lock())
            tab->goBack();
    };
}

} // namespace

std::expected<std::string, std::string> runJavaScript(const TabScriptRunInputs& inputs,
                                                      const std::string& code) {
    auto kit = makeKit(inputs, TabContent::page);
    if (!kit)
        return std::unexpected(kit.error());
    JSAgentRunnerParts parts;
    parts.actionManager = inputs.conversation;
    parts.tab = kit->natives.tab;
    parts.natives = makeNativeFunctions(kit->natives);
    parts.pageContent = [general = kit->controllers.general] { return general->getPageContent(); };
    parts.ask = [natives = kit->natives](const agent::Value& question) {
        return askNative(question, natives);
    };
    parts.memory = kit->memory;
    parts.token = inputs.token;
    parts.clock = kit->natives.clock;
    auto runner = JSAgentRunner::create(std::move(parts));
    if (!runner)
        return std::unexpected(runner.error());
    return (*runner)->run(code);
}

PlanRunner::Result runPlan(const TabScriptRunInputs& inputs, const std::string& code) {
    auto kit = makeKit(inputs, TabContent::page);
    if (!kit)
        return std::unexpected(kit.error());
    PlanRunnerParts parts;
    parts.actionManager = inputs.conversation;
    parts.tab = kit->natives.tab;
    parts.natives = makeNativeFunctions(kit->natives);
    parts.pageContent = [general = kit->controllers.general] { return general->getPageContent(); };
    // Unlike goBack, this holds the tab strongly, so it needs no check before use but keeps the
    // tab alive as long as the callback exists.
    parts.screenshot = [tab = inputs.tab] { return tab->pageAccess().screenshotBlocking(); };
    parts.goBack = goBack(inputs.tab);
    parts.memory = kit->memory;
    // The same mode the kit's controllers were made with, so the plan's default agrees with them.
    parts.defaultControlMode = inputs.mode;
    parts.maxSteps = maxRunSteps;
    parts.maxSubtaskPlanningIterations = 1;
    parts.token = inputs.token;
    parts.clock = kit->natives.clock;
    auto runner = PlanRunner::create(std::move(parts));
    if (!runner)
        return std::unexpected(runner.error());
    return (*runner)->run(code);
}

System2Runner::Result runSystem2(const TabScriptRunInputs& inputs, const System2ScriptInputs& script) {
    auto kit = makeKit(inputs, script.isPDF ? TabContent::pdf : TabContent::page);
    if (!kit)
        return std::unexpected(kit.error());
    // On 64-bit Linux int64_t is long, a different type from long long, so one map cannot be
    // assigned to the other; the iterator constructor converts each key. Both mappings are in
    // place before the runner is created and the program starts.
    kit->controllers.general->mapping = std::map<int64_t, BrowserBoundingBox>(
        script.accessibilityMapping.begin(), script.accessibilityMapping.end());
    kit->controllers.general->idToBoundingBox =
        std::map<int64_t, BrowserBoundingBox>(script.htmlMapping.begin(), script.htmlMapping.end());
    System2RunnerParts parts;
    parts.installJSONParse = installCustomJSONParse;
    parts.actionManager = inputs.conversation;
    parts.tab = kit->natives.tab;
    parts.natives = makeNativeFunctions(kit->natives);
    parts.memory = kit->memory;
    parts.code = script.shownCode;
    parts.step = 0;
    parts.maxSteps = maxRunSteps;
    // The tree is read first: without one the runner gets no snapshot and the screenshot is not
    // taken.
    parts.pageSnapshot = [tab = inputs.tab]() -> std::optional<System2PageSnapshot> {
        auto tree = tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on);
        if (!tree)
            return std::nullopt;
        return System2PageSnapshot{*tree, tab->pageAccess().screenshotBlocking()};
    };
    parts.pageText = [general = kit->controllers.general] { return general->getPageContent(); };
    parts.askNative = [natives = kit->natives](const agent::Value& question) {
        return askNative(question, natives);
    };
    parts.goBack = goBack(inputs.tab);
    parts.token = inputs.token;
    parts.clock = kit->natives.clock;
    auto runner = System2Runner::create(std::move(parts));
    if (!runner)
        return std::unexpected(runner.error());
    return (*runner)->run(script.code);
}

} // namespace kv::app
