/*
 * Checks that the X display, the session bus and the accessibility bus really answer, by
 * connecting to them, and names the missing ones in one string. An empty string means that all
 * three answered.
 */
#include "tests/support/Desktop.h"

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

namespace kv::test {
namespace {

bool displayAnswers() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

// Asks the session bus for the accessibility bus address; both must answer.
bool accessibilityBusAnswers(bool& sessionBus) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        sessionBus = false;
        return false;
    }
    sessionBus = true;
    // The call gives up after 5000 ms, so a service that hangs counts as missing instead of
    // blocking the tests.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    bool ok = reply != nullptr;
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
    return ok;
}

} // namespace

bool runningInCi() {
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

std::string missingDesktopPieces() {
    std::string missing;
    if (!displayAnswers())
        missing += "X display; ";
    bool sessionBus = false;
    bool a11y = accessibilityBusAnswers(sessionBus);
    // Without a session bus the accessibility bus could not be asked for, so only the session bus
    // is named.
    if (!sessionBus)
        missing += "D-Bus session bus; ";
    else if (!a11y)
        missing += "AT-SPI bus; ";
    // Cuts the last separator: "X display; AT-SPI bus; " becomes "X display; AT-SPI bus".
    if (!missing.empty())
        missing.resize(missing.size() - 2);
    return missing;
}

} // namespace kv::test
