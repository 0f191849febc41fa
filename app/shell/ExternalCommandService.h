#pragma once
// The command channel on the bus: exports the object /com/kevolta/KevoltaBrowser/Channel with the
// interface com.kevolta.KevoltaBrowser.Channel (channel/com.kevolta.KevoltaBrowser.Channel.xml) on a
// connection, and hands every Post to the handler with the caller's unique name. A caller of another
// user gets the error com.kevolta.KevoltaBrowser.Channel.Error.AccessDenied, a post over
// maxPostBytes ...Error.TooLarge, a post the handler sheds ...Error.Busy; every other post is answered
// with an empty reply, whatever the handler makes of it. A caller's user is asked from the bus daemon
// through users (null: the handler's own check alone) without blocking: a peer's first post is
// answered when the daemon has told, later ones at once; a first post while users has as many
// questions out as it takes is shed as busy. Main thread.

#include "app/shell/BusPeerUsers.h"
#include "app/shell/ExternalCommandHandler.h"
#include "platform/core/GObjectPtr.h"

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kv::app {

inline constexpr std::size_t maxPostBytes = 256 * 1024;

// The interface's introspection text.
extern const char* const channelInterfaceXml;

class ExternalCommandService {
public:
    static std::expected<std::unique_ptr<ExternalCommandService>, std::string>
    registerOn(platform::GObjectPtr<GDBusConnection> connection,
               std::shared_ptr<ExternalCommandHandler> handler, std::shared_ptr<BusPeerUsers> users);
    ~ExternalCommandService();
    ExternalCommandService(const ExternalCommandService&) = delete;
    ExternalCommandService& operator=(const ExternalCommandService&) = delete;

    struct State;

private:
    explicit ExternalCommandService(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kv::app
