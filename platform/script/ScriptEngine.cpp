/*
 * Applies the engine's process-wide options once and keeps the outcome. The first
 * configureScriptEngine() stores either a failure text or the limit, and every call, first or
 * later, reports from that stored state.
 */
#include "platform/script/ScriptEngine.h"

#include <jsc/jsc.h>

#include <atomic>
#include <mutex>

namespace kv::platform {
namespace {

std::once_flag configured;
std::atomic<bool> isConfigured{false};
std::atomic<long long> watchdogMilliseconds{0};
std::string failure;

} // namespace

std::expected<void, ScriptEngineError> configureScriptEngine(const ScriptEngineOptions& options) {
    std::call_once(configured, [&] {
        const auto limit = options.watchdog.count();
        // The upper bound protects the cast to guint below: 4294967296 would wrap to 0.
        if (limit <= 0 || limit > static_cast<long long>(G_MAXUINT))
            failure = "the script watchdog must be between 1 ms and " + std::to_string(G_MAXUINT) + " ms";
        else if (options.interrupts == ScriptInterrupts::polling &&
                 !jsc_options_set_boolean("usePollingTraps", TRUE))
            failure = "the script engine refused polling interrupts";
        else if (!jsc_options_set_uint("watchdog", static_cast<guint>(limit)))
            failure = "the script engine refused its watchdog option";
        else
            watchdogMilliseconds = limit;
        // Set after a failure too; the limit then stays zero.
        isConfigured = true;
    });
    // Written only inside call_once, which orders that write before this read, so no lock is
    // needed.
    if (!failure.empty())
        return std::unexpected(ScriptEngineError{failure});
    return {};
}

bool scriptEngineConfigured() {
    return isConfigured;
}

std::chrono::milliseconds scriptWatchdog() {
    return std::chrono::milliseconds(watchdogMilliseconds.load());
}

} // namespace kv::platform
