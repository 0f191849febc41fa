/*
 * Sets up the process-wide agent on the first call, giving it a model factory, the signed-in user,
 * the desktop runner and the graph search agent. Later calls change nothing, and their environment
 * and backend are ignored.
 */
#include "app/shell/SharedDesktopAgent.h"

#include "agent/ActionSpace/SharedAgentModels.h"
#include "agent/Experimental/DesktopRunner.h"
#include "agent/Experimental/GraphSearchInstall.h"
#include "app/shell/DesktopAgentModels.h"

#include <mutex>

namespace kv::app {

namespace {

// The sign-in callback is copied and asked anew on each call, so a change of user is seen later.
// An empty callback counts as nobody signed in.
agent::ServerContext serverContext(const BackendContext& backend) {
    return {.configuration = backend.configuration,
            .signedInUser = [signedIn = backend.signedInUser]() -> std::optional<std::string> {
                auto user = signedIn ? signedIn() : std::nullopt;
                return user ? std::optional(user->id) : std::nullopt;
            },
            .bundleShortVersion = backend.appVersion};
}

} // namespace

void installSharedDesktopAgent(std::shared_ptr<agent::AgentEnvironment> environment,
                               const BackendContext& backend) {
    static std::once_flag once;
    // If the setup throws, the flag stays unset and the next call runs it again.
    std::call_once(once, [&] {
        agent::Agent& shared =
            agent::sharedAgent(std::move(environment), llm::ModelFactory(backend.configuration));
        // The grounding chat of the agent's primitives names the signed-in user, as every request does.
        shared.setSignedInUser(serverContext(backend).signedInUser);
        agent::installDesktopRunner(shared, serverContext(backend));
        // The token callback keeps a reference to the shared agent beyond this call, so that agent
        // must outlive the installed models.
        agent::installGraphSearchAgent(
            shared, agent::GroundingAgent::shared(),
            userGraphSearchModels(backend.configuration, [&shared] { return shared.isCancelling.token(); }));
    });
}

} // namespace kv::app
