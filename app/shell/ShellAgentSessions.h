#pragma once
// The agents the program gives its tabs: the desktop the agents act on (accessibility, input,
// capture, built once at start-up off the main thread) and the session agents with the program's
// back-end client, conversations, settings, saved actions and network monitor.

#include "agent/Core/AgentEnvironment.h"
#include "app/agents/session/BrowserSessions.h"

#include <functional>
#include <memory>
#include <string>

namespace kv::app {

class AppEnvironment;
class WebContentLocator;

// The agents' desktop: what could be opened. Without an accessibility bus neither is set, and
// sessions refuse to start (logged).
struct AgentDesktop {
    std::shared_ptr<const agent::AgentEnvironment> environment;
    std::shared_ptr<WebContentLocator> webContentLocator;
};
// Blocks while the desktop is opened (on a thread of its own when called on the main thread, which
// the accessibility backend refuses).
AgentDesktop openAgentDesktop();

// The sessions over the program's services; the environment outlives them. The desktop is opened
// when the first agent task starts, not at start-up: an accessibility client in the program's own
// process makes every application of the desktop report its changes, which costs every window
// that never runs an agent. useDesktop takes it on the main thread; sessionEnded hears the message
// and the result of every tab session (on a worker thread).
std::shared_ptr<BrowserSessions> makeShellAgentSessions(
    AppEnvironment& environment, std::function<void(AgentDesktop)> useDesktop,
    std::function<void(const std::string& message, const std::string& result)> sessionEnded);

} // namespace kv::app
