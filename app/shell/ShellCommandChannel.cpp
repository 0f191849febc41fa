#include "app/shell/ShellCommandChannel.h"

#include "app/conversation/SDKCommunicator.h"
#include "app/services/Logger.h"
#include "app/shell/ChannelKey.h"
#include "app/shell/ShellChannelBrowser.h"
#include "app/window/WindowManager.h"

#include <unistd.h>

namespace kv::app {

namespace {

// Queues a channel task on the main loop below the bus's own dispatch and the window's drawing: a
// client's posts are answered, and another client's too, while earlier tasks (opening a tab takes a
// while) wait their turn. Tasks queued so run in the order they were queued.
void postBelowBusDispatch(std::function<void()> task) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace

ShellCommandChannel::ShellCommandChannel(ShellCommandChannelParts parts) : parts_(std::move(parts)) {
    if (parts_.connection)
        replies_ = std::make_shared<NotificationChannel>(platform::retainGObject(parts_.connection));
}

std::expected<void, std::string> ShellCommandChannel::listen() {
    if (!parts_.connection)
        return std::unexpected("no bus connection");
    auto key = loadOrCreateChannelKey(*parts_.secrets, parts_.keyFile);
    if (!key)
        return std::unexpected(key.error());
    auto users = std::make_shared<BusPeerUsers>(platform::retainGObject(parts_.connection));
    auto handler = std::make_shared<ExternalCommandHandler>(
        ExternalCommandServices{
            .post = postBelowBusDispatch,
            .currentBrowser = [this]() -> std::shared_ptr<ChannelBrowser> {
                return std::make_shared<ShellChannelBrowser>(
                    parts_.windows->currentWindowVariables()->browser.get());
            },
            .settings = parts_.settings,
            .makeCommunicator =
                [replies = replies_](const std::string& id, const std::string& peer) {
                    return std::make_shared<SDKCommunicator>(id, ReplyRoute{replies, peer});
                },
            .callerUid = users->callerUid(),
            .ownUid = ::getuid(),
            .runDesktopTask = parts_.runDesktopTask,
        },
        std::move(*key));
    auto service = ExternalCommandService::registerOn(platform::retainGObject(parts_.connection),
                                                      std::move(handler), std::move(users));
    if (!service)
        return std::unexpected(service.error());
    service_ = std::move(*service);
    return {};
}

} // namespace kv::app
