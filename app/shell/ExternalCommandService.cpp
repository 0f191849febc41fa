#include "app/shell/ExternalCommandService.h"

#include "app/services/dbus/NotificationChannel.h"
#include "platform/core/GVariantPtr.h"

#include <unordered_map>

namespace kv::app {

const char* const channelInterfaceXml = R"(<node>
  <interface name="com.kevolta.KevoltaBrowser.Channel">
    <method name="Post">
      <arg name="userInfo" type="a{sv}" direction="in"/>
    </method>
    <signal name="Notification">
      <arg name="name" type="s"/>
      <arg name="info" type="a{sv}"/>
    </signal>
  </interface>
</node>)";

std::function<std::expected<uid_t, std::string>(const std::string&)>
busCallerUid(platform::GObjectPtr<GDBusConnection> connection) {
    // A unique bus name is never given to another connection while the bus runs, so each peer's user
    // is asked once: a client posting in a loop costs no round trip to the bus daemon after its first.
    struct Lookup {
        platform::GObjectPtr<GDBusConnection> connection;
        std::unordered_map<std::string, uid_t> known;
    };
    constexpr std::size_t maxKnownPeers = 4096;
    auto lookup = std::make_shared<Lookup>(Lookup{std::move(connection), {}});
    return [lookup](const std::string& peer) -> std::expected<uid_t, std::string> {
        if (auto found = lookup->known.find(peer); found != lookup->known.end())
            return found->second;
        platform::GErrorSlot error;
        auto reply = platform::adoptGVariant(g_dbus_connection_call_sync(
            lookup->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixUser", g_variant_new("(s)", peer.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
        if (!reply)
            return std::unexpected(error.message());
        guint32 uid = 0;
        g_variant_get(reply.get(), "(u)", &uid);
        if (lookup->known.size() >= maxKnownPeers)
            lookup->known.clear();
        lookup->known.emplace(peer, uid_t(uid));
        return uid_t(uid);
    };
}

struct ExternalCommandService::State {
    platform::GObjectPtr<GDBusConnection> connection;
    std::shared_ptr<ExternalCommandHandler> handler;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;

    ~State() {
        if (registration != 0)
            g_dbus_connection_unregister_object(connection.get(), registration);
        if (node)
            g_dbus_node_info_unref(node);
    }

    static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             gpointer data) {
        auto* state = static_cast<State*>(data);
        if (g_strcmp0(method, "Post") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "no such method");
            return;
        }
        if (g_variant_get_size(parameters) > maxPostBytes) {
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "com.kevolta.KevoltaBrowser.Channel.Error.TooLarge",
                                                       "a post may hold at most 256 KiB");
            return;
        }
        GVariant* raw = nullptr;
        g_variant_get(parameters, "(@a{sv})", &raw);
        auto dictionary = platform::adoptGVariant(raw);
        ExternalPost post{sender ? sender : "", ChannelUserInfo::fromVariant(dictionary.get())};
        switch (state->handler->receive(post)) {
        case PostVerdict::refused:
            g_dbus_method_invocation_return_dbus_error(
                invocation, "com.kevolta.KevoltaBrowser.Channel.Error.AccessDenied", "refused");
            return;
        case PostVerdict::busy:
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "com.kevolta.KevoltaBrowser.Channel.Error.Busy",
                                                       "the browser is busy with earlier requests or holds "
                                                       "as many client tabs as it takes; try again later");
            return;
        case PostVerdict::accepted:
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
    }
};

ExternalCommandService::ExternalCommandService(std::unique_ptr<State> state) : state_(std::move(state)) {}
ExternalCommandService::~ExternalCommandService() = default;

std::expected<std::unique_ptr<ExternalCommandService>, std::string>
ExternalCommandService::registerOn(platform::GObjectPtr<GDBusConnection> connection,
                                   std::shared_ptr<ExternalCommandHandler> handler) {
    auto state = std::make_unique<State>();
    state->connection = std::move(connection);
    state->handler = std::move(handler);
    platform::GErrorSlot error;
    state->node = g_dbus_node_info_new_for_xml(channelInterfaceXml, error.out());
    if (!state->node)
        return std::unexpected(error.message());
    static const GDBusInterfaceVTable vtable{&State::onMethodCall, nullptr, nullptr, {}};
    state->registration = g_dbus_connection_register_object(
        state->connection.get(), NotificationChannel::objectPath, state->node->interfaces[0], &vtable,
        state.get(), nullptr, error.out());
    if (state->registration == 0)
        return std::unexpected(error.message());
    return std::unique_ptr<ExternalCommandService>(new ExternalCommandService(std::move(state)));
}

} // namespace kv::app
