#pragma once
// Shared set-up of the foreground-primitive desktop tests: the real desktop wired behind the agent,
// the GTK 3 fixture's desktop entry on XDG_DATA_DIRS (so that "Open" finds it by name) and its log
// path in KV_FIXTURE_LOG, and the clean-up of a fixture that a test opened by name.

#include "agent/ActionSpace/Agent.h"
#include "agent/Services/testing/FrontFixture.h"
#include "agent/element/DesktopApplications.h"
#include "tests/fixtures/FixtureLog.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/JsonLines.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

using kv::test::eventually;

// The shared agent acting in the test program's Linux environment: made over it on the first call,
// so that the environment carries the agent's cancellation (call it before anything else asks for
// the shared agent).
inline kv::agent::Agent& desktopAgent() {
    return kv::agent::sharedAgent(kv::agent::testing::linuxEnvironmentForTest().environment);
}

// Puts the fixture's desktop entry first on XDG_DATA_DIRS (once per process, before GIO reads it).
inline void exposeFixtureDesktopEntry() {
    static const bool done = [] {
        std::string dirs = fixtureDataDir().string();
        if (const char* old = getenv("XDG_DATA_DIRS"); old && *old)
            dirs += std::string(":") + old;
        else
            dirs += ":/usr/local/share:/usr/share";
        setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
        return true;
    }();
    (void)done;
}

// The events of a fixture log file written by a fixture this test did not start itself.
inline std::vector<nlohmann::json> logEvents(const std::filesystem::path& path) {
    std::vector<nlohmann::json> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (auto parsed = nlohmann::json::parse(line, nullptr, false); !parsed.is_discarded())
            events.push_back(parsed);
    return events;
}

inline bool logHas(const std::filesystem::path& path, const nlohmann::json& pattern,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return eventually(
        [&] {
            for (const auto& e : logEvents(path)) {
                bool all = true;
                for (auto it = pattern.begin(); it != pattern.end(); ++it)
                    all = all && e.contains(it.key()) && e[it.key()] == it.value();
                if (all)
                    return true;
            }
            return false;
        },
        timeout);
}

// Stops every fixture process that logged "ready" into the log (the ones "Open" launched).
inline void stopLoggedFixtures(const std::filesystem::path& path) {
    for (const auto& e : logEvents(path))
        if (e.value("event", "") == "ready" && e.contains("pid"))
            ::kill(pid_t(e["pid"].get<int>()), SIGTERM);
}

} // namespace kv::test
