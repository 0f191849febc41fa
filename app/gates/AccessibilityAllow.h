#pragma once
// What "Allow" on the permission page does: it opens the desktop's accessibility settings
// ("gnome-control-center universal-access") when that program is installed, else it turns on the
// session's accessibility switch itself, the same change those settings make. Nothing else is
// touched, and nothing is waited for; a failure is logged. Main thread.

#include <functional>
#include <string>
#include <vector>

namespace kv::app {

struct AccessibilityAllowOptions {
    // The settings program and its arguments, looked up on PATH.
    std::vector<std::string> settingsCommand{"gnome-control-center", "universal-access"};
};

void allowAccessibility(const AccessibilityAllowOptions& options = {});

} // namespace kv::app
