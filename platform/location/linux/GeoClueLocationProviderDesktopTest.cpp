// The location service client against a small stand-in of the service on the test session's bus,
// reached as the system bus: the client is named and started when a listener comes, a reported
// position reaches the listener and a waiting request, and the client stops with the last listener.

#include "platform/location/linux/GeoClueLocationProvider.h"
#include "tests/support/Desktop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

// The order of the interfaces matters: add() picks one by its position, 0 for Manager, 1 for
// Client and 2 for Location, so a new interface belongs at the end. GDBus checks calls and replies
// against these signatures.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <method name="GetClient"><arg name="client" type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <method name="Start"/>
    <method name="Stop"/>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
    <signal name="LocationUpdated"><arg name="old" type="o"/><arg name="new" type="o"/></signal>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/>
    <property name="Longitude" type="d" access="read"/>
    <property name="Accuracy" type="d" access="read"/>
    <property name="Altitude" type="d" access="read"/>
    <property name="Speed" type="d" access="read"/>
    <property name="Heading" type="d" access="read"/>
  </interface>
</node>)";

constexpr const char* clientPath = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* locationPath = "/org/freedesktop/GeoClue2/Location/1";

bool serveUntil(const std::function<bool()>& done) {
    const auto deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    return done();
}

// The service: one client, one location, and a record of what was asked of them.
struct StandInService {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<unsigned> registrations;
    // Method calls and property writes on all the objects go into this one list, so their order
    // across objects can be checked.
    std::vector<std::string> calls;
    std::string desktopId;

    StandInService() {
        GError* error = nullptr;
        // A connection of its own, apart from GLib's shared one. The message bus flag makes GDBus
        // say hello to the bus, which has to happen before a name can be requested.
        bus = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // Without a connection the node stays null and no object is registered. The destructor
        // copes with that state, and the test stops at its check of the bus.
        if (!bus)
            return;
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.GeoClue2", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (owned)
            g_variant_unref(owned);
        // Has to come before the add() calls, which read the interfaces out of the node.
        node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        add("/org/freedesktop/GeoClue2/Manager", 0);
        add(clientPath, 1);
        add(locationPath, 2);
    }
    // Objects are unregistered while the connection still exists. Closing it afterwards also makes
    // the bus give up the service's name.
    ~StandInService() {
        for (unsigned id : registrations)
            g_dbus_connection_unregister_object(bus, id);
        if (node)
            g_dbus_node_info_unref(node);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
    }
    // The service's own address goes along as user data and the static handlers cast it back, so
    // the object must stay where it is for as long as it is registered.
    void add(const char* path, int interface) {
        static const GDBusInterfaceVTable vtable = {call, property, setProperty, {}};
        registrations.push_back(g_dbus_connection_register_object(bus, path, node->interfaces[interface],
                                                                  &vtable, this, nullptr, nullptr));
    }
    // The signal carries object paths and no coordinates; those are served by property() for the
    // location object. The old path "/" stands for no earlier location.
    void report() {
        g_dbus_connection_emit_signal(bus, nullptr, clientPath, "org.freedesktop.GeoClue2.Client",
                                      "LocationUpdated", g_variant_new("(oo)", "/", locationPath), nullptr);
    }

    static void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer data) {
        // Recorded before the reply is sent, so a client that has its answer is already in the
        // list.
        static_cast<StandInService*>(data)->calls.push_back(method);
        if (std::string(method) == "GetClient")
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", clientPath));
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // Serves reads for the client and the location alike, told apart by property name alone.
    static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                              GError**, gpointer data) {
        const std::string key = name;
        if (key == "DesktopId")
            return g_variant_new_string(static_cast<StandInService*>(data)->desktopId.c_str());
        if (key == "RequestedAccuracyLevel")
            return g_variant_new_uint32(8);
        // Speed and Heading fall through to -1. That and the lowest double for Altitude are
        // GeoClue's marks for an unknown value.
        const double value = key == "Latitude"    ? 59.3293
                             : key == "Longitude" ? 18.0686
                             : key == "Accuracy"  ? 25
                             : key == "Altitude"  ? -G_MAXDOUBLE
                                                  : -1;
        return g_variant_new_double(value);
    }
    // The "Set " prefix keeps writes apart from method calls in the record, as in "Set DesktopId".
    // Returning TRUE lets GDBus send the success reply.
    static gboolean setProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                GVariant* value, GError**, gpointer data) {
        auto* service = static_cast<StandInService*>(data);
        service->calls.push_back(std::string("Set ") + name);
        if (std::string(name) == "DesktopId")
            service->desktopId = g_variant_get_string(value, nullptr);
        return TRUE;
    }
};

TEST(GeoClueLocationProvider, ReportedPositionsReachListenersAndWaitingRequests) {
    KV_REQUIRE_DESKTOP();
    // The provider looks for the service on the system bus; here that is the test session's bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
    // Declared before the provider, so the name and objects exist before the provider can ask for
    // them, and the service is destroyed after it.
    StandInService service;
    ASSERT_TRUE(service.bus);
    GeoClueLocationProvider provider(
        {.desktopId = "org.example.Browser", .firstFixTimeout = std::chrono::seconds(5)});

    std::vector<Location> heard;
    // The outer optional tells whether the request was answered at all, the inner one whether the
    // answer held a position.
    std::optional<std::optional<Location>> answered;
    const auto listener = provider.addListener([&](const Location& at) { heard.push_back(at); });
    provider.requestLocation([&](std::optional<Location> at) { answered = at; });
    // The empty check comes first because back() on an empty vector is undefined.
    ASSERT_TRUE(serveUntil([&] { return !service.calls.empty() && service.calls.back() == "Start"; }));
    // Comparing the whole list also shows that the listener and the request together led to a
    // single GetClient and a single Start.
    EXPECT_EQ(service.calls, (std::vector<std::string>{"GetClient", "Set DesktopId",
                                                       "Set RequestedAccuracyLevel", "Start"}));
    EXPECT_EQ(service.desktopId, "org.example.Browser");
    // No position has been reported yet, so the request must still be waiting.
    EXPECT_FALSE(answered);

    service.report();
    ASSERT_TRUE(serveUntil([&] { return heard.size() == 1 && answered; }));
    // The unknown altitude must not come through as the huge negative number: no such value is
    // expected here.
    const Location expected{59.3293, 18.0686, 0, 25, -1, -1, -1};
    EXPECT_EQ(heard[0], expected);
    // Comparing the inner optional with a position also fails if the request was answered with
    // none.
    EXPECT_EQ(*answered, expected);

    // The request has been answered by now, so this listener is the last user of the client.
    provider.removeListener(listener);
    EXPECT_TRUE(serveUntil([&] { return service.calls.back() == "Stop"; }));
}

} // namespace
} // namespace kv::platform
