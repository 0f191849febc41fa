/*
 * Turns a dictionary written as text into a D-Bus call and reports the outcome as a string. A
 * caller first opens a connection, which throws on failure, then passes it to the posting
 * function, which returns its failures as text instead.
 */
#include "app/shell/testing/ChannelClient.h"

#include "app/services/dbus/NotificationChannel.h"
#include "app/services/dbus/testing/PrivateBus.h"
#include "platform/core/GVariantPtr.h"

#include <stdexcept>

namespace kv::app::testing {

platform::GObjectPtr<GDBusConnection> sessionConnection() {
    platform::GErrorSlot error;
    platform::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address)
        throw std::runtime_error("no session bus: " + error.message());
    // The message-bus flag makes GIO say Hello to the bus and get a unique name; without it the
    // bus would not route calls.
    const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, error.out());
    if (!connection)
        throw std::runtime_error("cannot connect: " + error.message());
    // Losing the bus must not end the whole process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return platform::adoptGObject(connection);
}

std::string postToChannel(GDBusConnection* connection, const std::string& destination,
                          const std::string& dictionary) {
    platform::GErrorSlot parseError;
    // The expected type lets a bare {} parse as an empty dictionary; values need variant brackets,
    // as in {'id': <'x'>}.
    GVariant* info =
        g_variant_parse(G_VARIANT_TYPE_VARDICT, dictionary.c_str(), nullptr, nullptr, parseError.out());
    if (!info)
        return "parse: " + parseError.message();
    struct Pending {
        bool done = false;
        std::string error;
    } pending;
    // Asynchronous, so that the main context can dispatch other work meanwhile. No reply type is
    // demanded.
    g_dbus_connection_call(
        connection, destination.c_str(), NotificationChannel::objectPath, NotificationChannel::interfaceName,
        "Post", g_variant_new("(@a{sv})", info), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            platform::GErrorSlot error;
            auto reply = platform::adoptGVariant(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            pending->error = reply ? "" : error.message();
            pending->done = true;
        },
        &pending);
    // Must outlast the call's own 10-second timeout, since the callback writes into pending on
    // this stack frame.
    if (!pumpUntil([&] { return pending.done; }, std::chrono::seconds(15)))
        return "no answer";
    return pending.error;
}

} // namespace kv::app::testing
