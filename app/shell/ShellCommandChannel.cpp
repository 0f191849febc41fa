#include "app/shell/ShellCommandChannel.h"

#include "app/conversation/SDKCommunicator.h"
#include "app/services/Logger.h"
#include "app/shell/ChannelKey.h"
#include "app/shell/ShellChannelBrowser.h"
#include "app/window/WindowManager.h"
#include "platform/core/MainActor.h"

#include <unistd.h>

namespace kv::app {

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
    auto handler = std::make_shared<ExternalCommandHandler>(
        ExternalCommandServices{
            .post = [](std::function<void()> task) { platform::MainActor::post(std::move(task)); },
            .currentBrowser = [this]() -> std::shared_ptr<ChannelBrowser> {
                return std::make_shared<ShellChannelBrowser>(
                    parts_.windows->currentWindowVariables()->browser.get());
            },
            .settings = parts_.settings,
            .makeCommunicator =
                [replies = replies_](const std::string& id, const std::string& peer) {
                    return std::make_shared<SDKCommunicator>(id, ReplyRoute{replies, peer});
                },
            .callerUid = busCallerUid(platform::retainGObject(parts_.connection)),
            .ownUid = ::getuid(),
            .runDesktopTask = parts_.runDesktopTask,
        },
        std::move(*key));
    auto service =
        ExternalCommandService::registerOn(platform::retainGObject(parts_.connection), std::move(handler));
    if (!service)
        return std::unexpected(service.error());
    service_ = std::move(*service);
    return {};
}

} // namespace kv::app
