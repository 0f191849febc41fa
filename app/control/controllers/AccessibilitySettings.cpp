/*
 * Starts two independent steps and returns without waiting for either. The first is a chain of
 * GLib callbacks: connecting to the session bus leads to the property call, whose reply is checked
 * for an error. These callbacks need a running main loop in the caller's context. The second hands
 * the help page to the caller's opener or to the desktop, and does not depend on how the first one
 * ends.
 */
#include "app/control/controllers/AccessibilitySettings.h"

#include "app/services/Logger.h"
#include "platform/core/GObjectPtr.h"

#include <gio/gio.h>

namespace kv::app {
namespace {

void enabledReply(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // The finish call yields either a reply, which is owned here and must be released, or an
    // error.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply)
        g_variant_unref(reply);
    if (error) {
        Logger::warn(std::string("could not enable accessibility: ") + error->message);
        g_error_free(error);
    }
}

void sessionBusReady(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // The finish call hands over a reference, which the smart pointer drops when this callback
    // returns.
    auto bus = platform::adoptGObject(g_bus_get_finish(result, &error));
    if (!bus) {
        Logger::warn(std::string("no session bus to enable accessibility on: ") +
                     (error ? error->message : ""));
        if (error)
            g_error_free(error);
        return;
    }
    // The call keeps its own reference to the connection until the reply arrives.
    g_dbus_connection_call(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, enabledReply, nullptr);
}

void launchedReply(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        Logger::warn(std::string("could not open the accessibility help: ") + (error ? error->message : ""));
        if (error)
            g_error_free(error);
    }
}

void openWithDesktopHandler(const std::string& uri) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launchedReply, nullptr);
}

} // namespace

void openAccessibilitySettings(AccessibilitySettingsOptions options) {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, sessionBusReady, nullptr);
    // An empty address skips the help page; enabling accessibility is already under way.
    if (options.helpUri.empty())
        return;
    if (options.openUri)
        options.openUri(options.helpUri);
    else
        openWithDesktopHandler(options.helpUri);
}

} // namespace kv::app
