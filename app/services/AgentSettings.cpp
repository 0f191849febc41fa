/*
 * Maps typed switches onto the key-value settings store, one read and write pair for Booleans and
 * one for integers, while enumerations go through the header's templates. Nothing is cached, so a
 * write is visible to the next read through the same store.
 */
#include "app/services/AgentSettings.h"

#include <cstdio>

namespace kv::app {

AgentSettings::AgentSettings(platform::Settings& store, NotificationCenter& notifications)
    : store_(store), notifications_(notifications) {}

// A stored text "false" is not a Boolean, so a switch with fallback true still reads true.
bool AgentSettings::read(const AgentSwitch<bool>& s) const {
    return store_.boolean(s.key).value_or(s.fallback);
}

std::int64_t AgentSettings::read(const AgentSwitch<std::int64_t>& s) const {
    return store_.integer(s.key).value_or(s.fallback);
}

void AgentSettings::write(const AgentSwitch<bool>& s, bool value) {
    store_.set(s.key, value);
}

void AgentSettings::write(const AgentSwitch<std::int64_t>& s, std::int64_t value) {
    store_.set(s.key, value);
}

// X11 has no screen-capture permission to ask for: capture is always allowed, so turning the
// switch on only reports that.
void AgentSettings::setRecordAgentPerform(bool v) {
    write(agent_switches::recordAgentPerform, v);
    if (!recordAgentPerform())
        return;
    std::printf("[REC] requestScreenRecordingPermission: true\n");
    std::fflush(stdout);
}

void AgentSettings::setAdminTestEnv(TestEnvironment environment) {
    // Assigned before posting, so an observer that asks adminTestEnv() gets the new value.
    adminTestEnv_ = environment;
    notifications_.post(std::string(testEnvChangedNotification), environment);
}

} // namespace kv::app
