#pragma once
// The program's command channel: the replies sent to clients (also those of the conversations) and,
// once listening, the Post method on the application's bus connection, acting on the current window
// of the window registry and on the agent settings. Main thread.

#include "app/agents/desktop/DesktopTaskRunner.h"
#include "app/services/dbus/NotificationChannel.h"
#include "app/shell/ExternalCommandService.h"
#include "platform/secrets/SecretStore.h"

#include <gio/gio.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kv::app {

class AgentSettings;
class WindowManager;

struct ShellCommandChannelParts {
    GDBusConnection* connection = nullptr; // the application's bus connection
    platform::SecretStore* secrets = nullptr;
    std::filesystem::path keyFile;
    WindowManager* windows = nullptr;
    AgentSettings* settings = nullptr;
    // The "desktop_task" command's runner.
    std::function<void(DesktopTask, DesktopTaskDone)> runDesktopTask;
};

class ShellCommandChannel {
public:
    explicit ShellCommandChannel(ShellCommandChannelParts parts);

    // Where replies to clients go (none without a bus connection).
    const std::shared_ptr<NotificationChannel>& replies() const { return replies_; }
    // Exports the channel; an error when there is no key or the object cannot be exported.
    std::expected<void, std::string> listen();

private:
    ShellCommandChannelParts parts_;
    std::shared_ptr<NotificationChannel> replies_;
    std::unique_ptr<ExternalCommandService> service_;
};

} // namespace kv::app
