#pragma once
// What "Allow" on the permission page does: it opens the desktop's accessibility settings
// ("gnome-control-center universal-access") when that program is installed, else it turns on the
// session's accessibility switch itself, the same change those settings make. Nothing else is
// touched, and nothing is waited for; a failure is logged. Main thread.
//
// switched, when given, runs on the main thread once the session took the change this function
// made itself (so the trust can be read again at once rather than at the next poll); it does not
// run when the settings program was opened instead.

#include <functional>
#include <string>
#include <vector>

namespace kv::app {

struct AccessibilityAllowOptions {
    // The settings program and its arguments, looked up on PATH.
    std::vector<std::string> settingsCommand{"gnome-control-center", "universal-access"};
};

void allowAccessibility(const AccessibilityAllowOptions& options = {}, std::function<void()> switched = {});

} // namespace kv::app
