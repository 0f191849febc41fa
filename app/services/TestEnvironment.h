#pragma once
// The back-end environments the application can talk to. The choice lives in memory only
// (AgentSettings::adminTestEnv, initially production); changing it posts "adminTestEnvChanged"
// with the new value, and the back-end client moves to that environment.

#include "app/services/RawValue.h"

namespace kv::app {

enum class TestEnvironment { local, staging, production, cloudrun };

template <> struct RawValues<TestEnvironment> {
    static constexpr std::array<std::pair<TestEnvironment, std::string_view>, 4> rows{{
        {TestEnvironment::local, "local"},
        {TestEnvironment::staging, "staging"},
        {TestEnvironment::production, "production"},
        {TestEnvironment::cloudrun, "cloudrun"},
    }};
};

} // namespace kv::app
