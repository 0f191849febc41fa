#pragma once
// Whether assistive technologies may read and drive the desktop, the nearest Linux counterpart of
// an application being trusted for accessibility: the accessibility bus launcher (org.a11y.Bus on
// the session bus) answers, and its org.a11y.Status.IsEnabled is true. The check shows nothing and
// starts nothing; a missing session bus or launcher reads false.
//
// The same switch can be set, as the desktop's accessibility settings do: it changes the session's
// IsEnabled and nothing else.

#include <functional>

namespace kv::platform {

// Asks without blocking; done is called once on the default main context with the answer.
void checkAccessibilityTrust(std::function<void(bool)> done);

enum class AccessibilitySwitch { off, on };

// Sets org.a11y.Status.IsEnabled without blocking; done (when given) is called once on the default
// main context with whether the launcher took the change.
void setAccessibilitySwitch(AccessibilitySwitch value, std::function<void(bool)> done = {});

} // namespace kv::platform
