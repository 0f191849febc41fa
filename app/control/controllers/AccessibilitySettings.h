#pragma once
// Turning on the desktop's accessibility and showing the user how to keep it on: the accessibility
// bus launcher is told that assistive technologies are enabled (org.a11y.Status IsEnabled), so
// that applications started from now on publish their trees, and the desktop's help on
// accessibility opens in the user's help viewer. Neither step is waited for; a failure is logged.

#include <functional>
#include <string>

namespace kv::app {

struct AccessibilitySettingsOptions {
    // The help page opened, in the desktop's help scheme (no network address).
    std::string helpUri = "help:gnome-help/a11y";
    // Opens the page; by default with the desktop's handler for its scheme.
    std::function<void(const std::string& uri)> openUri;
};

// Callable from the main thread; returns at once.
void openAccessibilitySettings(AccessibilitySettingsOptions options = {});

} // namespace kv::app
