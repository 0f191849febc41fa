#pragma once
// The agents the program gives its tabs: the desktop the agents act on (accessibility, input,
// capture, built once at start-up off the main thread) and the session agents with the program's
// back-end client, conversations, settings, saved actions and network monitor.

#include "agent/Core/AgentEnvironment.h"
#include "app/agents/planner/BrowserPlanner.h"
#include "app/agents/saved_actions/SavedActionReplay.h"
#include "app/agents/session/BrowserSessions.h"
#include "app/agents/system1/VisionAgentSessions.h"

#include <functional>
#include <memory>
#include <string>

namespace kv::app {

class ActionManager;
class AppEnvironment;
class LanguageServer;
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

// The concise answer to a query from its context, asked of the language service and shown in the
// conversation; the client outlives the answers.
std::function<ClosingAnswer(const std::string& query, const std::string& context,
                            ActionManager& conversation)>
languageServiceAnswer(const LanguageServer& language);

// The planners' parts over the program's services: its back-end client, the language service, the
// task scheduler, its conversations, the sign-in manager and the user defaults.
BrowserPlannerParts shellPlannerParts(AppEnvironment& environment, const LanguageServer& language);

// The vision-only agent's services over the program's: its back-end client, the language service,
// the agent settings, the user's Gemini key, the network monitor, the administrators' switch of
// foreground control and the user's system prompt; openDesktop opens the agents' desktop.
VisionAgentServices shellVisionServices(AppEnvironment& environment, const platform::Settings& settings,
                                        const LanguageServer& language, std::function<bool()> openDesktop);

// The saved-action replays' services over the program's back-end client, sign-in manager and
// language service.
ReplayServices shellReplayServices(AppEnvironment& environment, const LanguageServer& language);

// The sessions' parts over the program's services (makeShellAgentSessions makes the sessions of them).
BrowserSessionsParts
shellSessionsParts(AppEnvironment& environment, const LanguageServer& language,
                   std::function<void(AgentDesktop)> useDesktop,
                   std::function<void(const std::string& message, const std::string& result)> sessionEnded);

// The sessions over the program's services; the environment and the language service outlive them. The
// desktop is opened when the first agent task starts, not at start-up: an accessibility client in the
// program's own process makes every application of the desktop report its changes, which costs every window
// that never runs an agent. useDesktop takes it on the main thread; sessionEnded hears the message
// and the result of every tab session (on a worker thread).
std::shared_ptr<BrowserSessions> makeShellAgentSessions(
    AppEnvironment& environment, const LanguageServer& language, std::function<void(AgentDesktop)> useDesktop,
    std::function<void(const std::string& message, const std::string& result)> sessionEnded);

} // namespace kv::app
