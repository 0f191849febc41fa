#pragma once
// The catalogue entry "organizeChromeTabs": arranging similar browser tabs into groups. It has no
// body of its own and is not among the default registrations; register it explicitly.

#include "agent/ActionSpace/Flows/ActionFlowProtocol.h"

#include <optional>
#include <string>
#include <string_view>

namespace kv::agent {

struct AgentEnvironment;

struct OrganizeChromeTabs {
    static const ActionFlowProtocol& flow();
    // With a readable front application title, that title must contain "chrome" (any case); then
    // the lower-cased instruction must contain "tabs".
    static bool matches(const AgentEnvironment& environment, std::string_view instruction);
    // The same test with the front application's title given (absent: unreadable).
    static bool matches(std::string_view instruction, const std::optional<std::string>& frontTitle);
};

} // namespace kv::agent
