#pragma once
// Whether assistive technologies may read and drive the desktop, the nearest Linux counterpart of
// an application being trusted for accessibility: the accessibility bus launcher (org.a11y.Bus on
// the session bus) answers, and its org.a11y.Status.IsEnabled is true. The check shows nothing and
// starts nothing; a missing session bus or launcher reads false.

#include <functional>

namespace kv::platform {

// Asks without blocking; done is called once on the default main context with the answer.
void checkAccessibilityTrust(std::function<void(bool)> done);

} // namespace kv::platform
