/*
 * Assembles a background script runner for one tab: the run kit supplies controllers and natives,
 * and these are wired into the parts the runner is created from. A failure to create it goes back
 * to the caller.
 */
#include "app/agents/runners/TabScriptRunner.h"

#include "app/agents/runners/TabRunKit.h"

namespace kv::app {

std::expected<std::unique_ptr<JSAgentRunner>, std::string> makeTabScriptRunner(TabScriptRunnerParts parts) {
    // Conversation and token are copied because the runner takes them again below; the control
    // mode stays at its background default.
    auto kit = makeTabRunKit({.tab = parts.tab,
                              .environment = std::move(parts.environment),
                              .conversation = parts.conversation,
                              .token = parts.token});
    JSAgentRunnerParts runnerParts;
    runnerParts.actionManager = std::move(parts.conversation);
    runnerParts.tab = kit.natives.tab;
    runnerParts.natives = makeNativeFunctions(kit.natives);
    runnerParts.pageContent = [general = kit.controllers.general] { return general->getPageContent(); };
    runnerParts.ask = [natives = kit.natives](const agent::Value& question) {
        return askNative(question, natives);
    };
    runnerParts.memory = parts.memory ? std::move(parts.memory) : std::make_shared<InactivePageMemory>();
    runnerParts.token = std::move(parts.token);
    return JSAgentRunner::create(std::move(runnerParts));
}

} // namespace kv::app
