/*
 * Finds out which application is in front and which browser is the default, reads the address a
 * browser shows, and brings applications forward. It works through the desktop and clock held by
 * AgentEnvironment; without a desktop the lookups give nothing and activation does nothing.
 * checkAppAndURL ties the parts together: it waits for the front application by name, then
 * compares domains read from the browser's address field. Names are lower-cased before they are
 * compared by containment, so both sides must go through the same lowering.
 */
#include "agent/Perception/BrowserChecks.h"

#include "agent/element/PlatformWorkspace.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AXWhere.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/Grounding/ControlGrounding.h"
#include "agent/Utilities/StringUtilities.h"
#include "llm/Log.h"
#include "platform/core/WorkQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace kv::agent {
namespace {

using llm::printLine;

// Lets a short and a long form of a name match whichever side holds which: "chrome" and "google
// chrome" match in either order.
bool containsEitherWay(const std::string& a, const std::string& b) {
    return nsContains(a, b) || nsContains(b, a);
}

std::optional<platform::RunningApp> frontApplication(const AgentEnvironment& environment) {
    auto desktop = environment.desktop;
    if (!desktop)
        return std::nullopt;
    return desktop->frontmostApplication();
}

// The address shown by the browser named exactly `browser`, as a domain; "" when it cannot be read.
std::string measuredDomain(const AgentEnvironment& environment, const std::string& browser) {
    std::string field;
    // The match is exact and case-sensitive, so checkAppAndURL passes the name as its caller
    // spelled it, not the lower-cased copy.
    if (browser == "Google Chrome")
        field = "textfield address and search bar";
    else if (browser == "Safari")
        field = "smart search field";
    else
        return ""; // Arc's address comes through its copy shortcut, and Arc has no build for this desktop
    ConceptQuery query;
    query.conceptText = field;
    query.findFirst = true;
    auto found = controlGrounding(environment)->getElementsForConcept(environment, query);
    if (!found || found->empty())
        return "";
    auto value = found->front().stringAttribute(Attribute::value);
    if (!value || !*value)
        return "";
    return getDomain(**value);
}

} // namespace

// An unknown browser shares Chrome's name, in line with getDefaultBrowser, which also falls back
// to Chrome.
std::string_view toName(BrowserType type) {
    switch (type) {
    case BrowserType::safari:
        return "Safari";
    case BrowserType::arc:
        return "Arc";
    case BrowserType::chrome:
    case BrowserType::unknown:
        break;
    }
    return "Google Chrome";
}

std::optional<std::string> getDefaultBrowserBundleIdentifier(const AgentEnvironment& environment) {
    auto desktop = environment.desktop;
    if (!desktop)
        return std::nullopt;
    auto browser = desktop->defaultBrowser();
    if (!browser || browser->id.empty())
        return std::nullopt;
    std::string id = browser->id;
    // The suffix ".desktop" is 8 characters long: "google-chrome.desktop" is cut to
    // "google-chrome".
    if (id.ends_with(".desktop"))
        id.resize(id.size() - 8);
    return id;
}

BrowserType getDefaultBrowser(const AgentEnvironment& environment) {
    auto id = getDefaultBrowserBundleIdentifier(environment);
    if (!id)
        return BrowserType::chrome;
    printLine("getDefaultBrowser: " + *id);
    // Lowering first lets the plain lower-case fragments below match identifiers of any case, such
    // as "com.google.Chrome".
    const std::string text = unicodeLowercased(*id);
    if (nsContains(text, "chrome"))
        return BrowserType::chrome;
    if (nsContains(text, "safari"))
        return BrowserType::safari;
    if (nsContains(text, "thebrowser"))
        return BrowserType::arc;
    return BrowserType::chrome;
}

// Prefers the name the desktop reports, so a browser outside BrowserType keeps its own name; only
// a missing or empty name goes through the type, which then may say "Google Chrome".
std::string defaultBrowserName(const AgentEnvironment& environment) {
    if (auto desktop = environment.desktop) {
        if (auto browser = desktop->defaultBrowser(); browser && !browser->name.empty())
            return browser->name;
    }
    return std::string(toName(getDefaultBrowser(environment)));
}

std::optional<std::string> frontApplicationName(const platform::RunningApp& app) {
    if (!app.localizedName.empty())
        return unicodeLowercased(app.localizedName);
    if (!app.bundleId.empty())
        return app.bundleId;
    return std::nullopt;
}

// The default name is lowered because frontApplicationName lowers the localized name. A front
// application called "Firefox" thus matches a default browser named "Firefox Web Browser".
std::optional<platform::RunningApp> currentAppIsBrowser(const AgentEnvironment& environment) {
    const std::string browser = unicodeLowercased(defaultBrowserName(environment));
    auto front = frontApplication(environment);
    if (!front)
        return std::nullopt;
    auto name = frontApplicationName(*front);
    if (!name || !containsEitherWay(*name, browser))
        return std::nullopt;
    return front;
}

namespace {

// How often a wait for an application to come to the front looks again.
constexpr std::chrono::milliseconds kFrontPollInterval{25};

// Expects the name already lower-cased. With no front application, or one without a name and
// identifier, the answer is false.
bool expectedInFront(const AgentEnvironment& environment, const std::string& expected) {
    auto front = frontApplication(environment);
    auto name = front ? frontApplicationName(*front) : std::nullopt;
    return name && containsEitherWay(*name, expected);
}

// Waits up to `limit`, ending early once the expected application is in front (looked at every
// kFrontPollInterval). False when the token is cancelled.
bool waitUntilInFront(const AgentEnvironment& environment, const std::string& expected,
                      std::chrono::nanoseconds limit, const platform::CancellationToken& token) {
    auto& clock = *environment.clock;
    // The deadline is fixed once from the environment's clock, so time spent looking at the
    // desktop counts against the limit too.
    const auto deadline = clock.now() + limit;
    while (!expectedInFront(environment, expected)) {
        const auto left = deadline - clock.now();
        // Running out of time also gives true: the result only says that the wait was not
        // cancelled, and the caller must look at the front application again.
        if (left <= platform::Clock::Duration::zero())
            return true;
        // The last sleep is shortened to what is left. If looking took no time, a limit of 60 ms
        // would be slept as 25, 25 and 10 ms.
        if (!clock.sleep(std::min<platform::Clock::Duration>(left, kFrontPollInterval), token))
            return false;
    }
    // Covers the case where the application was in front at once and no sleep had a chance to
    // notice the cancellation.
    return !token.isCancelled();
}

} // namespace

bool checkAppAndURL(const AgentEnvironment& environment, const std::string& expectedApp,
                    const std::string& expectedURL, uint64_t baseSleepTimeNano,
                    const platform::CancellationToken& token) {
    std::string expected = unicodeLowercased(expectedApp);
    if (!expectedURL.empty()) {
        printLine("expectedApp: " + expectedApp);
        // Refused before any waiting, since measuredDomain could not read an address from another
        // application and the tries would be wasted.
        if (expectedApp != "Google Chrome" && expectedApp != "Safari" && expectedApp != "Arc") {
            printLine("Checking URL but expected app is not a known browser");
            return false;
        }
    }
    // Maps the older name to the newer one: "System Preferences" is lowered and then looked for as
    // "system settings". The test asks whether the old name contains the expected one, so a part
    // such as "preferences" is mapped as well.
    if (nsContains("system preferences", expected))
        expected = "system settings";
    auto clock = environment.clock;
    uint64_t delay = baseSleepTimeNano;
    bool appWasInFront = false; // the last try saw the application, but not yet the address
    // The delay doubles with each try: a base of 100 ms gives waits of 100, 200 and 400 ms, at
    // most about 700 ms of waiting in all.
    for (int attempt = 1;; ++attempt, delay *= 2) {
        // Each wait before a try is a deadline: it ends as soon as the application is in front. Once
        // it is and only the address is wrong, the whole wait goes to the page.
        const bool waited =
            appWasInFront ? clock->sleep(std::chrono::nanoseconds(delay), token)
                          : waitUntilInFront(environment, expected, std::chrono::nanoseconds(delay), token);
        if (!waited)
            return false;
        printLine("checkAppAndURL iteration: " + std::to_string(attempt));
        // Looked up afresh on each try, so if the application loses the front, the next wait goes
        // back to polling for it.
        appWasInFront = expectedInFront(environment, expected);
        if (appWasInFront) {
            if (expectedURL.empty()) {
                printLine("checkAppAndURL app is correct");
                return true;
            }
            const std::string measured = measuredDomain(environment, expectedApp);
            // Both sides are reduced to a domain, so a different path or query on the same host
            // still counts as the expected address.
            const std::string wanted = getDomain(expectedURL);
            if (containsEitherWay(measured, wanted)) {
                printLine("checkAppAndURL url is correct");
                return true;
            }
            printLine("expectedDomain: " + wanted + " | measuredDomain: " + measured);
        }
        // Checked at the end of the try, so no further wait follows the third failure.
        if (attempt == 3)
            return false;
    }
}

std::string getDomain(const std::string& url) {
    for (std::string_view scheme : {"https://", "http://"}) {
        if (!url.starts_with(scheme))
            continue;
        std::string rest = url.substr(scheme.size());
        // The path goes first, so an "@" or ":" inside it cannot be taken for user information or
        // a port.
        rest = rest.substr(0, rest.find_first_of("/?#"));
        if (auto at = rest.rfind('@'); at != std::string::npos)
            rest = rest.substr(at + 1);
        // A host in square brackets is an IPv6 address with colons of its own; cutting at the
        // first one would break it.
        if (!rest.empty() && rest.front() != '[')
            rest = rest.substr(0, rest.find(':'));
        if (!rest.empty())
            return rest;
    }
    return url.substr(0, url.find('/'));
}

// Needs Chrome itself in front, by its exact localized name, and searches only its focused window.
// Any missing step, from the window to the field's value, gives no address.
std::optional<std::string> getChromeAddressBarURL(const AgentEnvironment& environment) {
    auto front = frontApplication(environment);
    if (!front || front->localizedName != "Google Chrome")
        return std::nullopt;
    auto window = Kevolax::getFocusedWindowElement(environment, PlatformWorkspace::convert(*front));
    if (!window)
        return std::nullopt;
    Kevolax::AXWhere field(std::nullopt, std::nullopt, Role::textField);
    field.languageDescription(Kevolax::ConstraintOperator::contains, "address and search bar", true);
    auto match = Kevolax::breadthFirstSearchElement(*window, field, 100000);
    if (!match)
        return std::nullopt;
    auto value = match->stringAttribute(Attribute::value);
    if (!value || !*value)
        return std::nullopt;
    if ((*value)->starts_with("http://") || (*value)->starts_with("https://"))
        return **value;
    return "https://" + **value;
}

std::string getCurrentAppNameOrBrowserURL(const AgentEnvironment& environment) {
    auto front = frontApplication(environment);
    auto name = front ? frontApplicationName(*front) : std::nullopt;
    if (!name)
        return "no appName found";
    // For Chrome the address replaces the name. When it cannot be read, the caller gets the same
    // text as when there is no front application.
    if (containsEitherWay(*name, "google chrome"))
        return getChromeAddressBarURL(environment).value_or("no appName found");
    return *name;
}

void activateApplication(const AgentEnvironment& environment, const std::string& bundleIDPrefix) {
    auto desktop = environment.desktop;
    if (!desktop)
        return;
    for (const auto& app : desktop->runningApplications()) {
        // Only the first match in the desktop's order is activated, even when several running
        // applications share the prefix.
        if (app.bundleId.starts_with(bundleIDPrefix)) {
            (void)desktop->activate(app.pid);
            return;
        }
    }
}

namespace {
// The delayed activations of switchTo; the process's end cancels and joins them.
platform::WorkQueue& delayedSwitches() {
    // A function-local static is built on first use, and the same queue then serves later calls.
    static platform::WorkQueue queue(
        {.kind = platform::WorkQueue::Kind::pooled, .maxThreads = 4, .name = "kv-switch"});
    return queue;
}
} // namespace

void switchTo(const AgentEnvironment& environment, const std::string& appBundleID, double delay) {
    // Rejects NaN and infinity before the range test, so only a finite, non-negative delay is
    // turned into a duration.
    if (!std::isfinite(delay) || delay < 0 || delay >= 4294.967296)
        return;
    const auto wait = std::chrono::duration<double>(delay);
    auto clock = environment.clock;
    // This first wait blocks the calling thread; the task posted below then waits the same time
    // again. With a delay of 2 the call returns after about 2 seconds and the activation comes
    // about 4 seconds after the call.
    clock->sleep(wait);
    // The task outlives this call, so it copies the identifier and holds shared ownership of the
    // clock and the environment. The environment must therefore already be owned by a shared_ptr.
    delayedSwitches().post([clock, wait, appBundleID, environment = environment.shared_from_this()](
                               const platform::CancellationToken& token) {
        // A wait cut short by cancellation skips the activation.
        if (clock->sleep(wait, token))
            activateApplication(*environment, appBundleID);
    });
}

// Uses the same prefix test as activateApplication, so true means that one would find an
// application to activate, as long as the running applications stay the same.
bool appIsOpen(const AgentEnvironment& environment, const std::string& appBundleID) {
    auto desktop = environment.desktop;
    if (!desktop)
        return false;
    for (const auto& app : desktop->runningApplications()) {
        if (app.bundleId.starts_with(appBundleID))
            return true;
    }
    return false;
}

} // namespace kv::agent
