/*
 * Turns a text into an application that is open and in front, through strategies that share one
 * signature and pass control on by returning a failure. They also build on each other: the address
 * strategy starts a browser that isn't running through launchApp and then works with the process
 * that call reports. The first three accept an activation, launch or opened address only once
 * checkAppAndURL has passed, while the dock strategy goes by the result of its click. The list of
 * running applications is read again at each lookup, because processes come and go between steps.
 * Where the target may already be in front, the focus goes to another process first, so that
 * activating the target is a real switch.
 */
#include "agent/Control/OpenApp.h"

#include "agent/Control/ElementMotion.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Perception/BrowserChecks.h"
#include "agent/Utilities/EditDistance.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/UIElement.h"
#include "llm/Log.h"

#include <unistd.h>

#include <mutex>

namespace kv::agent {
namespace {

using llm::printLine;
using llm::systemLog;
// Handed unchanged to each checkAppAndURL call below, so a new value affects all the strategies
// that use the check.
constexpr uint64_t kCheckBase = 500000000;

// Reads the list anew on each call, so an empty result can also mean that the process ended since
// its pid was taken.
std::optional<platform::RunningApp> runningWithPid(platform::Workspace& desktop, int pid) {
    for (const auto& app : desktop.runningApplications()) {
        if (app.pid == pid)
            return app;
    }
    return std::nullopt;
}

// Passing the focus through our own window and back makes the target take the focus again when a
// floating panel of another process holds it.
void handOverFocus(platform::Workspace& desktop, int targetPid) {
    // Both activations depend on our own process being listed as a running application. If it
    // isn't, the focus stays where it is and only the log tells.
    if (auto self = runningWithPid(desktop, int(getpid()))) {
        printLine("Switch to kevolta and back");
        (void)desktop.activate(self->pid);
        (void)desktop.activate(targetPid);
        return;
    }
    systemLog("Cannot get self app or focused application. OpenApp action may fail if target app is already "
              "frontmost while a floating panel takes the focus.");
}

std::string describe(const platform::RunningApp& app) {
    return "<RunningApp " + app.localizedName + " (" + app.bundleId + ") pid " + std::to_string(app.pid) +
           ">";
}

// The first element, breadth-first, whose role description equals the text.
bool hasRoleDescription(const UIElement& root, const std::string& roleDescription) {
    // The role description is the only text given; the other seven stay absent. The caller learns
    // whether a match exists, not which element it was.
    auto condition = Kevolax::AXWhere::withTexts(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                 roleDescription, std::nullopt, std::nullopt, std::nullopt);
    return Kevolax::breadthFirstSearchElement(root, condition, 100000).has_value();
}

// For the log only. Two names A and B give ["A", "B"], since the separator is put before each name
// but the first; an empty list gives [].
std::string quotedNames(const std::vector<platform::AppInfo>& apps) {
    std::string text = "[";
    for (size_t i = 0; i < apps.size(); ++i)
        text += (i ? ", \"" : "\"") + apps[i].name + "\"";
    return text + "]";
}

// Why an application of that name is installed but left out of the launcher's list; "" when none is.
std::string unlaunchableReason(platform::Workspace& desktop, const std::string& wanted) {
    // The wanted text must arrive in lower case, as only the entry's name is lowered here, and it
    // must not be empty, because every name starts with the empty text. The first matching entry
    // supplies the reason.
    for (const auto& entry : desktop.unlaunchableApplications()) {
        if (!unicodeLowercased(entry.app.name).starts_with(wanted))
            continue;
        printLine("launchApp: " + entry.app.id + " cannot start: " + entry.reason);
        return "Could not launch " + entry.app.name + ": " + entry.reason;
    }
    return "";
}

} // namespace

OpenAppOutcome openApp(const AgentEnvironment& environment, const std::string& appName,
                       const platform::CancellationToken& token) {
    using Strategy =
        OpenAppOutcome (*)(const AgentEnvironment&, const std::string&, const platform::CancellationToken&);
    std::string reason;
    // A needRestartForAX outcome ends the loop just as a success does, so the application is not
    // launched a second time by a later strategy.
    for (Strategy strategy : {&openURLInBrowser, &openRunningApplication, &launchApp, &launchAppInDocker}) {
        OpenAppOutcome outcome = strategy(environment, appName, token);
        if (outcome.kind != OpenAppOutcome::Kind::failure)
            return outcome;
        // A reason does not stop the search. When launchApp explains why it failed, the dock is
        // still tried, and the text is returned only if that fails too.
        if (reason.empty())
            reason = std::move(outcome.reason);
    }
    return OpenAppOutcome::failure(std::move(reason));
}

OpenAppOutcome openURLInBrowser(const AgentEnvironment& environment, const std::string& urlStr,
                                const platform::CancellationToken& token) {
    printLine("Running openURLInBrowser");
    auto desktop = environment.desktop;
    // Only web addresses are opened for an agent: no files, scripts or custom handlers.
    if (!desktop || !platform::checkWebURL(urlStr))
        return OpenAppOutcome::failure();
    // Read before anything is launched or opened, because the later decision about handing over
    // the focus needs the application that was in front at the start.
    auto front = desktop->frontmostApplication();
    auto browserId = getDefaultBrowserBundleIdentifier(environment);
    if (!front || !browserId)
        return OpenAppOutcome::failure();
    std::optional<platform::RunningApp> browser;
    for (const auto& app : desktop->runningApplications()) {
        if (app.bundleId == *browserId) {
            browser = app;
            break;
        }
    }
    const std::string browserName = defaultBrowserName(environment);
    // A browser that isn't running is started first, so that its pid is known before the address
    // is sent. launchApp has then already run its own front check.
    if (!browser) {
        OpenAppOutcome launched = launchApp(environment, browserName, token);
        if (launched.kind != OpenAppOutcome::Kind::success || !launched.app)
            return OpenAppOutcome::failure();
        browser = launched.app;
    }
    // Compares with the earlier snapshot. A browser that was brought to the front only by this
    // call does not need the detour through our own window.
    const bool browserWasInFront = front->bundleId == *browserId;
    if (!desktop->openURL(urlStr)) {
        printLine("Failed to open URL");
        return OpenAppOutcome::failure();
    }
    // openURL succeeding only means that the request was accepted; the browser must also pass the
    // check before the outcome counts.
    if (!checkAppAndURL(environment, browserName, "", kCheckBase, token))
        return OpenAppOutcome::failure();
    if (browserWasInFront)
        handOverFocus(*desktop, browser->pid);
    // The browser, as it runs now (the caller makes its accessibility element from it).
    return OpenAppOutcome::success(runningWithPid(*desktop, browser->pid).value_or(*browser));
}

std::optional<platform::RunningApp> getMostLikelyRunningApplication(const AgentEnvironment& environment,
                                                                    const std::string& appName) {
    auto desktop = environment.desktop;
    if (!desktop)
        return std::nullopt;
    const std::string wanted = unicodeLowercased(appName);
    std::optional<platform::RunningApp> best;
    size_t bestDistance = SIZE_MAX;
    for (const auto& app : desktop->runningApplications()) {
        // The final lookup goes by identifier, so an application without one could not be told
        // from others that lack it too.
        if (app.bundleId.empty() || app.localizedName.empty())
            continue;
        const std::string name = unicodeLowercased(app.localizedName);
        if (!nsContains(name, wanted))
            continue;
        // Among names that contain the text, the one with the least extra wins: for "code", "Code"
        // has distance 0 and "Code Helper" distance 7.
        const size_t distance = levenshteinDistance(name, wanted);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = app;
        }
    }
    if (!best)
        return std::nullopt;
    // Looks the winner up again by identifier in a fresh list. With several processes under one
    // identifier the first listed is returned, and nothing is returned if the application has quit
    // meanwhile.
    for (const auto& app : desktop->runningApplications()) {
        if (app.bundleId == best->bundleId)
            return app;
    }
    return std::nullopt;
}

OpenAppOutcome openRunningApplication(const AgentEnvironment& environment, const std::string& appName,
                                      const platform::CancellationToken& token) {
    printLine("Running openRunningApplication");
    auto desktop = environment.desktop;
    if (!desktop)
        return OpenAppOutcome::failure();
    auto target = getMostLikelyRunningApplication(environment, appName);
    // The containment test runs the other way round from the name search: the fixed title must
    // contain the request, so "Settings" or "system pref" is enough to reach the settings
    // application.
    if (!target) {
        // Not running: the settings application is opened by its launcher entry.
        if (!nsContains("system settings", unicodeLowercased(appName)) &&
            !nsContains("system preferences", unicodeLowercased(appName)))
            return OpenAppOutcome::failure();
        const std::string settings = environment.settingsApplicationName;
        if (!desktop->launchApplication(settings) ||
            !checkAppAndURL(environment, appName, "", kCheckBase, token))
            return OpenAppOutcome::failure();
        // The launch reports no process, so the application is found by the configured settings
        // name, which may differ from the name that was asked for.
        for (const auto& app : desktop->runningApplications()) {
            if (nsContains(unicodeLowercased(app.localizedName), unicodeLowercased(settings)))
                return OpenAppOutcome::success(app);
        }
        return OpenAppOutcome::failure();
    }
    if (target->active) {
        systemLog(describe(*target) + " is already frontmost. app.activate will not take effect. Doing extra "
                                      "treatment to make sure focus is correct.");
        auto backend = environment.accessibility;
        // The process that owns the focused element, which can differ from the frontmost
        // application. It stays empty without an accessibility backend, a focused element or a
        // listed process for its pid.
        std::optional<platform::RunningApp> owner;
        if (backend) {
            if (auto focused = backend->focusedElement(backend->systemWide())) {
                if (auto pid = backend->pid(*focused))
                    owner = runningWithPid(*desktop, int(*pid));
            }
        }
        // Three cases lead to the same activation of the target below. Focus already in the target
        // needs no preparation; focus in another process makes that process active first; with an
        // unknown owner our own application takes that part.
        if (owner && owner->pid == target->pid) {
            systemLog("focused application is the same as frontmost. No action needed.");
        } else if (owner) {
            systemLog("focused application is different from frontmost: " + describe(*owner) +
                      ". Likely a floating panel.");
            (void)desktop->activate(owner->pid);
            systemLog("switch to focused application first.");
        } else if (auto self = runningWithPid(*desktop, int(getpid()))) {
            (void)desktop->activate(self->pid);
        } else {
            systemLog("Cannot get self app or focused application. OpenApp action may fail if target app is "
                      "already frontmost while a floating panel takes the focus.");
        }
    }
    (void)desktop->activate(target->pid);
    if (!checkAppAndURL(environment, appName, "", kCheckBase, token))
        return OpenAppOutcome::failure();
    auto element = Application::fromPid(environment, target->pid);
    if (!element)
        return OpenAppOutcome::failure();
    // Finding either role description is taken as the sign that the application exposes a usable
    // accessibility tree. The second search of the tree runs only when the first finds nothing.
    if (!hasRoleDescription(*element, "group") && !hasRoleDescription(*element, "textarea")) {
        printLine("Could not find AX element. Need to close the app using app.terminate() and relaunch with "
                  "force AX");
        // Nothing is terminated here. The outcome leaves the restart to the caller, and openApp
        // passes it on without trying further strategies.
        return OpenAppOutcome::needRestartForAX();
    }
    printLine("Found AX element");
    auto front = desktop->frontmostApplication();
    if (!front || front->localizedName.empty()) {
        printLine("cannot get frontmost app");
        return OpenAppOutcome::failure();
    }
    printLine("frontmost app is " + front->localizedName);
    // The front application is read once more after the tree search, and its name must contain the
    // request. Success carries this application rather than the earlier target.
    if (nsContains(unicodeLowercased(front->localizedName), unicodeLowercased(appName)))
        return OpenAppOutcome::success(*front);
    printLine("incorrect frontmost app");
    return OpenAppOutcome::failure();
}

std::vector<platform::AppInfo> findApplications(const AgentEnvironment& environment) {
    auto desktop = environment.desktop;
    return desktop ? desktop->installedApplications() : std::vector<platform::AppInfo>{};
}

OpenAppOutcome launchApp(const AgentEnvironment& environment, const std::string& appName,
                         const platform::CancellationToken& token) {
    printLine("Running launchApp");
    auto desktop = environment.desktop;
    if (!desktop)
        return OpenAppOutcome::failure();
    const auto apps = findApplications(environment);
    printLine("installed applications: " + quotedNames(apps));
    const std::string wanted = unicodeLowercased(appName);
    std::string reason;
    // Separates "no installed entry has this name" from "an entry matched but did not open"; only
    // the first case asks for the entries that cannot start.
    bool matched = false;
    for (const auto& app : apps) {
        // Matches from the start of the name, ignoring case: "calc" finds "Calculator" but not "My
        // Calculator". An empty request would be a prefix of every name and launch them in turn,
        // so it matches nothing.
        if (wanted.empty() || !unicodeLowercased(app.name).starts_with(wanted))
            continue;
        matched = true;
        printLine(app.name + "'s name match with appName " + appName);
        printLine("launchApp: " + app.id);
        // A refused launch moves on to the next matching entry. The reason kept is that of the
        // first refusal, with the error's own name standing in when it has no detail.
        if (auto launched = desktop->launchApplication(app.name); !launched) {
            printLine("launchApp error: " + platform::toString(launched.error().error) + " " +
                      launched.error().detail);
            // Nothing started: there is no window to wait for.
            if (reason.empty())
                reason = "Could not launch " + app.name + ": " +
                         (launched.error().detail.empty() ? platform::toString(launched.error().error)
                                                          : launched.error().detail);
            continue;
        }
        // Checks for the entry's full name, since the request may be only its beginning. If the
        // check fails, the next matching entry is tried and no reason is recorded for this one.
        if (checkAppAndURL(environment, app.name, "", kCheckBase, token)) {
            if (auto front = desktop->frontmostApplication())
                return OpenAppOutcome::success(*front);
        }
    }
    if (!matched && !wanted.empty())
        reason = unlaunchableReason(*desktop, wanted);
    return OpenAppOutcome::failure(std::move(reason));
}

OpenAppOutcome launchAppInDocker(const AgentEnvironment& environment, const std::string& appName,
                                 const platform::CancellationToken&) {
    // The provider is a std::function and may be empty on desktops without a dock; calling an
    // empty one would throw.
    const DockProvider provider = environment.dockProvider;
    if (!provider)
        return OpenAppOutcome::failure();
    auto desktop = environment.desktop;
    for (const auto& box : provider()) {
        if (!box.element)
            continue;
        auto title = box.element->title();
        // The title may contain the request anywhere, unlike the prefix match in launchApp. Boxes
        // without an element or a title are passed over.
        if (!title || !nsContains(unicodeLowercased(*title), unicodeLowercased(appName)))
            continue;
        auto outcome = clickElem(*box.element, false, ClickType::left, ElementPosition::center);
        // The user took over: no further dock item is clicked.
        if (outcome->result() == OutcomeType::canceled)
            return OpenAppOutcome::failure();
        // The click itself needs no desktop, but reading the front application does, so without
        // one no click can be reported as a success. A click that fails lets the next matching box
        // have its turn.
        if (outcome->result() == OutcomeType::success && desktop) {
            if (auto front = desktop->frontmostApplication())
                return OpenAppOutcome::success(*front);
        }
    }
    return OpenAppOutcome::failure();
}

} // namespace kv::agent
