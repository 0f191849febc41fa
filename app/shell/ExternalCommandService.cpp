/*
 * Offers the command handler on the bus as an object with one method, Post, and turns each verdict
 * into a method reply or a named error. A call is checked for name and size, unpacked, and handed
 * to the handler, at once if the sender's user is known and otherwise after a lookup. registerOn
 * builds the State that owns the connection, the parsed interface and the registration, and
 * destroying the service undoes them. GDBus holds the State's address for its callbacks, so it
 * must not move while registered.
 */
#include "app/shell/ExternalCommandService.h"

#include "app/services/Logger.h"
#include "app/services/dbus/NotificationChannel.h"
#include "platform/core/GVariantPtr.h"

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

namespace {

// Each GDBus return call takes over the invocation, so a call must be answered exactly once and
// not touched afterwards.
void answer(GDBusMethodInvocation* invocation, PostVerdict verdict) {
    switch (verdict) {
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
        // Post declares no output arguments, so a null value sends an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
}

} // namespace

struct ExternalCommandService::State {
    platform::GObjectPtr<GDBusConnection> connection;
    std::shared_ptr<ExternalCommandHandler> handler;
    std::shared_ptr<BusPeerUsers> users;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;

    ~State() {
        // Unregisters while the connection is still held. A zero id or a null node means that
        // registerOn stopped halfway, and then there is less to undo.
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
        // Measured before the dictionary is unpacked, so a post that is too large is not copied
        // first. A post of exactly maxPostBytes still passes.
        if (g_variant_get_size(parameters) > maxPostBytes) {
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "com.kevolta.KevoltaBrowser.Channel.Error.TooLarge",
                                                       "a post may hold at most 256 KiB");
            return;
        }
        GVariant* raw = nullptr;
        // The @ format hands out a new full reference, which is adopted as it is and not sunk.
        g_variant_get(parameters, "(@a{sv})", &raw);
        auto dictionary = platform::adoptGVariant(raw);
        ExternalPost post{sender ? sender : "", ChannelUserInfo::fromVariant(dictionary.get()),
                          g_variant_get_size(parameters)};
        if (!state->users || state->users->known(post.sender))
            return answer(invocation, state->handler->receive(post));
        // A peer's first post waits for the bus daemon's word on its user while the main loop runs on.
        std::weak_ptr<ExternalCommandHandler> handler = state->handler;
        // The answer may come after the service is gone, so the callback holds the post by value
        // and the handler weakly, and does not touch state.
        const bool asked =
            state->users->lookUp(post.sender, [handler, post, invocation](BusPeerUsers::Answer user) {
                auto alive = handler.lock();
                if (!alive)
                    return answer(invocation, PostVerdict::busy);
                if (!user) {
                    Logger::error("command channel: could not tell the user of " + post.sender + ": " +
                                  user.error());
                    return answer(invocation, PostVerdict::refused);
                }
                answer(invocation, alive->receive(post));
            });
        // False is taken to mean that the callback will not run, so the call is answered here;
        // otherwise the caller would be left waiting.
        if (!asked) {
            Logger::warn("command channel: too many callers at once; shed a post from " + post.sender);
            answer(invocation, PostVerdict::busy);
        }
    }
};

ExternalCommandService::ExternalCommandService(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because destroying state_ needs the complete State type.
ExternalCommandService::~ExternalCommandService() = default;

std::expected<std::unique_ptr<ExternalCommandService>, std::string>
ExternalCommandService::registerOn(platform::GObjectPtr<GDBusConnection> connection,
                                   std::shared_ptr<ExternalCommandHandler> handler,
                                   std::shared_ptr<BusPeerUsers> users) {
    auto state = std::make_unique<State>();
    state->connection = std::move(connection);
    state->handler = std::move(handler);
    state->users = std::move(users);
    platform::GErrorSlot error;
    state->node = g_dbus_node_info_new_for_xml(channelInterfaceXml, error.out());
    if (!state->node)
        return std::unexpected(error.message());
    static const GDBusInterfaceVTable vtable{&State::onMethodCall, nullptr, nullptr, {}};
    // The address passed as callback data stays valid when the unique_ptr moves into the service,
    // since only the pointer moves. On failure the early return destroys the State, which frees
    // the node.
    state->registration = g_dbus_connection_register_object(
        state->connection.get(), NotificationChannel::objectPath, state->node->interfaces[0], &vtable,
        state.get(), nullptr, error.out());
    if (state->registration == 0)
        return std::unexpected(error.message());
    return std::unique_ptr<ExternalCommandService>(new ExternalCommandService(std::move(state)));
}

} // namespace kv::app
