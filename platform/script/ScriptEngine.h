#pragma once
// Process-wide settings of the JavaScript engine. They must be in place before the first script
// context of the process exists, including any the web engine makes: changing them afterwards
// crashes the engine. So configureScriptEngine() is the first statement of main() in every program
// that runs scripts; test programs that link kv_platform_script_testing get it before main(), with a
// limit of 2 s so that tests of runaway scripts end soon.
//
// The watchdog ends a script that has run longer than its limit without returning to us (time spent
// in native functions does not count): the evaluation fails with "JavaScript execution terminated."
// and the context stays usable. This bounds `while (true) {}`, which no cancellation can reach.

#include <chrono>
#include <expected>
#include <string>

namespace kv::platform {

// How a running script learns that the watchdog fired: a signal to its thread (the engine's way), or
// checks that compiled code makes at loop edges, at a small cost per loop. Polling is needed where
// signals are held back while no intercepted call is made, as under ThreadSanitizer.
enum class ScriptInterrupts { signals, polling };

struct ScriptEngineOptions {
    std::chrono::milliseconds watchdog{30'000};
    ScriptInterrupts interrupts = ScriptInterrupts::signals;
};

struct ScriptEngineError {
    std::string message;
};

// Applies the options once per process; later calls change nothing and report what the first one set.
// Must not run concurrently with the creation of a script context.
std::expected<void, ScriptEngineError> configureScriptEngine(const ScriptEngineOptions& options = {});

// Whether configureScriptEngine() has run in this process.
bool scriptEngineConfigured();
// The limit in force (zero before configuration).
std::chrono::milliseconds scriptWatchdog();

} // namespace kv::platform
