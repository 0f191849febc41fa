#pragma once
// Whether assistive technologies may read and drive the desktop, the nearest Linux counterpart of
// an application being trusted for accessibility: the accessibility bus launcher (org.a11y.Bus on
// the session bus) answers, and the session's programs put their trees on that bus. They do when the
// desktop's switch (org.a11y.Status.IsEnabled) is on, or when the session turns every toolkit's
// accessibility on through its environment, as sessions without a desktop settings service do
// (GNOME_ACCESSIBILITY, QT_LINUX_ACCESSIBILITY_ALWAYS_ON and ACCESSIBILITY_ENABLED all 1). The check
// shows nothing and starts nothing; a missing session bus or launcher reads false.
//
// The same switch can be set, as the desktop's accessibility settings do: it changes the session's
// IsEnabled and nothing else.

#include <functional>

namespace kv::platform {

struct AccessibilityFacts {
    bool launcherAnswers = false;  // org.a11y.Bus replied on the session bus
    bool switchOn = false;         // its org.a11y.Status.IsEnabled
    bool toolkitsForcedOn = false; // the environment turns every toolkit's accessibility on
};

bool accessibilityUsable(const AccessibilityFacts& facts);

// Whether the environment (read through lookup, which gives null for an unset name) turns the
// toolkits' accessibility on.
bool toolkitsForcedOn(const std::function<const char*(const char*)>& lookup);

// Asks without blocking; done is called once on the default main context with the answer.
void checkAccessibilityTrust(std::function<void(bool)> done);

enum class AccessibilitySwitch { off, on };

// Sets org.a11y.Status.IsEnabled without blocking; done (when given) is called once on the default
// main context with whether the launcher took the change.
void setAccessibilitySwitch(AccessibilitySwitch value, std::function<void(bool)> done = {});

} // namespace kv::platform
