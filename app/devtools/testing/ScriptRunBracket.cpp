/*
 * Runs a callback between a claim and a release that both execute on the main thread, while the
 * callback itself stays on the calling thread. The claim tests and sets the flag in one
 * main-thread step, so two workers cannot both find it clear. The switch's earlier value travels
 * from claim to release in the claim's result.
 */
#include "app/devtools/testing/ScriptRunBracket.h"

#include "app/services/Logger.h"
#include "platform/core/MainActor.h"
#include "platform/settings/Settings.h"

#include <optional>

namespace kv::app {

ScriptRunStart bracketScriptRun(std::string_view name, const ScriptRunFlag& flag,
                                platform::Settings& settings, SkipBackendWrites skip,
                                const std::function<void()>& run) {
    const std::string key(skipFirebaseWriteForLLMKey);
    // The value to put back; none when the run was refused.
    const auto claimed = platform::MainActor::run([&]() -> std::optional<bool> {
        if (flag.isRunning()) {
            Logger::info("A run is still going on this tab;", std::string(name), "is not started");
            return std::nullopt;
        }
        flag.setRunning(true);
        // An unset switch reads as false, so a planner run leaves it stored as false afterwards,
        // not unset.
        const bool before = settings.boolean(key).value_or(false);
        if (skip == SkipBackendWrites::duringRun) {
            settings.set(key, true);
            Logger::debug("Temporarily set", key, "to", "true");
        }
        return before;
    });
    // This tests the optional, not the bool inside it: a claim that holds false still goes on.
    if (!claimed)
        return ScriptRunStart::refused;
    run();
    platform::MainActor::run([&] {
        flag.setRunning(false);
        if (skip == SkipBackendWrites::duringRun)
            settings.set(key, *claimed);
    });
    return ScriptRunStart::ran;
}

} // namespace kv::app
