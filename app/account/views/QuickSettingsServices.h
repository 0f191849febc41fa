#pragma once
// The shared services the account badge and its quick settings read and write. The panel keeps no
// setting of its own: every control goes to one of these, so a change reaches every window.

#include "app/account/views/AccountSession.h"
#include "app/account/views/ServerPicker.h"
#include "app/account/views/SettingsSection.h"

#include <functional>
#include <memory>
#include <vector>

namespace kv::app {

class AgentSettings;
class AppearanceSource;
class DefaultBrowserService;
class KevoltaServer;
class NetworkMonitor;
class ThemeService;

struct QuickSettingsServices {
    AccountSession& account;
    AgentSettings& agentSettings;
    ThemeService& themeService;
    AppearanceSource& appearance;
    NetworkMonitor& networkMonitor;
    KevoltaServer& server;
    std::vector<ServerOption> serverOptions;
    // Sets the scheduler's limit of parallel subtasks (Scheduler::setMaxConcurrentTasks; 0 is no
    // limit).
    std::function<void(int)> setSchedulerLimit;
    // Presents the settings sheet at a section over the panel's window (none: no "Settings" row).
    std::function<void(SettingsSection)> openSettings;
    // Makes the default-browser check each panel runs when it opens (none: the panel has none).
    std::function<std::unique_ptr<DefaultBrowserService>()> makeDefaultBrowserService;
};

} // namespace kv::app
