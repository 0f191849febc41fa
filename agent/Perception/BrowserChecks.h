#pragma once
// The user's default browser, whether the front application is it, and the retrying check that an
// action brought the expected application (and, for a browser, the expected address) to the front.

#include "platform/core/Cancellation.h"
#include "platform/workspace/Workspace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::agent {

struct AgentEnvironment;

enum class BrowserType { safari, chrome, arc, unknown };
std::string_view toName(BrowserType type);

// The default handler of https addresses, as a desktop entry id without ".desktop".
std::optional<std::string> getDefaultBrowserBundleIdentifier(const AgentEnvironment& environment);
// chrome, safari or arc by the identifier; chrome when absent or unknown; never unknown.
BrowserType getDefaultBrowser(const AgentEnvironment& environment);
// The default browser's own display name (its desktop entry's name); the type's name when the entry
// has none.
std::string defaultBrowserName(const AgentEnvironment& environment);
// The front application when its name and the default browser's name contain one another.
std::optional<platform::RunningApp> currentAppIsBrowser(const AgentEnvironment& environment);

// Three tries, each after a wait of 1, 2 and 4 times the base. A wait is a deadline: it ends as soon
// as the expected application is in front, so an application already there passes at once; once it
// is and only a browser's address is still wrong, the wait is served in full. Names compare by
// containment both ways. False at once for an address check with an application that is no known
// browser, and false when the token is cancelled during a wait.
bool checkAppAndURL(const AgentEnvironment& environment, const std::string& expectedApp,
                    const std::string& expectedURL, uint64_t baseSleepTimeNano,
                    const platform::CancellationToken& token = {});

// The host of an http or https address; otherwise the text before the first "/".
std::string getDomain(const std::string& url);

std::string getCurrentAppNameOrBrowserURL(const AgentEnvironment& environment);
std::optional<std::string> getChromeAddressBarURL(const AgentEnvironment& environment);
// Waits `delay` seconds, then activates the first application whose identifier starts with the prefix
// `delay` seconds later on a worker thread.
void switchTo(const AgentEnvironment& environment, const std::string& appBundleID, double delay);
void activateApplication(const AgentEnvironment& environment, const std::string& bundleIDPrefix);
bool appIsOpen(const AgentEnvironment& environment, const std::string& appBundleID);

// The front application's name: localized name lower-cased, else its identifier unchanged.
std::optional<std::string> frontApplicationName(const platform::RunningApp& app);

} // namespace kv::agent
