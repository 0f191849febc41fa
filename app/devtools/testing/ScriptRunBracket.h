#pragma once
// The bracket around a developer script run on a tab ("Run JS", "Run S1", "Run Sys2"). The run
// starts only while no agent runs on the tab: a second run on a tab whose run is still going is
// refused with a log line. For its duration the tab's agent shows as running (the script natives
// act only then), and a planner run sets "skipFirebaseWriteForLLM", so the back-end writes that
// switch guards are skipped, then puts back the value it had before.
//
// Called on a worker thread; the claim and the release hop to the main thread.
#include <functional>
#include <string_view>

namespace kv::platform {
class Settings;
}

namespace kv::app {

inline constexpr std::string_view skipFirebaseWriteForLLMKey = "skipFirebaseWriteForLLM";

// The tab's run flag, read and written on the main thread.
struct ScriptRunFlag {
    std::function<bool()> isRunning;
    std::function<void(bool)> setRunning;
};

enum class SkipBackendWrites { untouched, duringRun };
enum class ScriptRunStart { ran, refused };

// Claims the tab, runs `run` on the calling thread, releases the tab (and restores the switch).
// `name` names the run in the refusal's log line.
ScriptRunStart bracketScriptRun(std::string_view name, const ScriptRunFlag& flag,
                                platform::Settings& settings, SkipBackendWrites skip,
                                const std::function<void()>& run);

} // namespace kv::app
