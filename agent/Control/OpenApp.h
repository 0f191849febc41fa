#pragma once
// Opening what an agent is told to open: a web address in the default browser (http and https only),
// an application that runs (brought to the front, its accessibility tree checked), an installed
// application (a desktop entry, launched without a shell), or a dock item. Each strategy confirms its
// effect with the front-application check and reports an OpenAppOutcome.

#include "agent/Kevolax/BoundingBox.h"
#include "platform/core/Cancellation.h"
#include "platform/workspace/Workspace.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

struct AgentEnvironment;

struct OpenAppOutcome {
    enum class Kind { success, needRestartForAX, failure };
    Kind kind = Kind::failure;
    std::optional<platform::RunningApp> app; // with success: the application now open
    // With failure, when the application was found but could not be launched: its name and why
    // ("Could not launch Calculator: its program \"calc\" is not found on PATH").
    std::string reason;

    static OpenAppOutcome success(platform::RunningApp app) { return {Kind::success, std::move(app), {}}; }
    static OpenAppOutcome needRestartForAX() { return {Kind::needRestartForAX, std::nullopt, {}}; }
    static OpenAppOutcome failure(std::string reason = {}) {
        return {Kind::failure, std::nullopt, std::move(reason)};
    }
    friend bool operator==(const OpenAppOutcome&, const OpenAppOutcome&) = default;
};

// Tries the address, the running application, the installed one and the dock, in that order, and
// stops at the first outcome that is not a failure; a failure carries the first reason a strategy
// gave.
OpenAppOutcome openApp(const AgentEnvironment& environment, const std::string& appName,
                       const platform::CancellationToken& token = {});
// Success carries the browser that shows the address.
OpenAppOutcome openURLInBrowser(const AgentEnvironment& environment, const std::string& urlStr,
                                const platform::CancellationToken& token = {});
OpenAppOutcome openRunningApplication(const AgentEnvironment& environment, const std::string& appName,
                                      const platform::CancellationToken& token = {});
// Launches the first installed application whose name starts with appName. Fails with a reason when
// the launcher refuses it, or when the only entries of that name cannot start (their program is not
// on PATH).
OpenAppOutcome launchApp(const AgentEnvironment& environment, const std::string& appName,
                         const platform::CancellationToken& token = {});
OpenAppOutcome launchAppInDocker(const AgentEnvironment& environment, const std::string& appName,
                                 const platform::CancellationToken& token = {});

// The running application (with an identifier and a name) whose name contains the text and is nearest
// to it by edit distance; the first one wins ties.
std::optional<platform::RunningApp> getMostLikelyRunningApplication(const AgentEnvironment& environment,
                                                                    const std::string& appName);
// The installed applications, as the launcher lists them (desktop entries stand in for bundles).
std::vector<platform::AppInfo> findApplications(const AgentEnvironment& environment);

// The boxes of dock items, in order; none on desktops without a dock. The dock provider and the name
// of the settings application launched for "System Settings" are the agent environment's.
using DockProvider = std::function<std::vector<BoundingBox>()>;

} // namespace kv::agent
