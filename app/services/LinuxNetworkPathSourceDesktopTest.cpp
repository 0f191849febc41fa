#include "app/services/LinuxNetworkPathSource.h"

#include "platform/core/GObjectPtr.h"
#include "platform/core/MainActor.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace kv::app {
namespace {

using Kind = NetworkInterfaceKind;

// Lists the single property that the fake serves; registration below uses the first interface of
// this node.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="PrimaryConnectionType" type="s" access="read"/>
  </interface>
</node>)";

// A NetworkManager object on the session bus whose primary connection type the test sets. It answers
// on a thread and main context of its own, so that the code under test may call it synchronously.
class FakeNetworkManager {
public:
    FakeNetworkManager() {
        // Started in the body, not in the initialiser list: thread_ is declared first, and serve()
        // uses members that are constructed after it.
        thread_ = std::thread([this] { serve(); });
        // Once this returns, context_, loop_ and owned_ have been written and can be read from
        // this thread without a lock.
        ready_.get_future().wait();
    }
    ~FakeNetworkManager() {
        // The quit runs as a task inside the loop. ready_ is set before the loop starts, so
        // quitting directly from here could come too early and be lost, leaving join() waiting.
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }
    void setPrimaryConnectionType(std::string type) {
        std::lock_guard lock(mutex_);
        type_ = std::move(type);
    }
    // False when there is no session bus, the object can't be registered or another process holds
    // the name.
    bool owned() const { return owned_; }

private:
    static GVariant* getProperty(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GError**, gpointer self) {
        auto* fake = static_cast<FakeNetworkManager*>(self);
        // The property is read on the serving thread while the test may be setting it on its own.
        std::lock_guard lock(fake->mutex_);
        return g_variant_new_string(fake->type_.c_str());
    }

    void serve() {
        context_ = g_main_context_new();
        // Has to precede the registration: GDBus delivers an object's calls to the context that
        // was the thread's default when it was registered.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        auto bus = platform::adoptGObject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {nullptr, &FakeNetworkManager::getProperty, nullptr, {}};
        const guint registration =
            bus ? g_dbus_connection_register_object(bus.get(), "/org/freedesktop/NetworkManager",
                                                    node->interfaces[0], &vtable, this, nullptr, nullptr)
                : 0;
        // The name is requested only after the object is in place, so whoever finds the name also
        // finds the property.
        if (registration != 0) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.NetworkManager", 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                // A reply of 1 means that this connection is now the primary owner; if the name is
                // taken, the answer is a different number.
                owned_ = result == 1;
                g_variant_unref(reply);
            }
        }
        // Reached on failure too, so that the constructor doesn't wait forever; owned() then tells
        // the outcome.
        ready_.set_value();
        g_main_loop_run(loop_);
        // The session connection is shared within the process and may outlive this object, so the
        // name is given back explicitly. Later cases without a NetworkManager depend on that.
        if (registration != 0) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", "org.freedesktop.NetworkManager"), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (reply)
                g_variant_unref(reply);
            g_dbus_connection_unregister_object(bus.get(), registration);
        }
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::thread thread_;
    std::promise<void> ready_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::string type_;
    bool owned_ = false;
};

// A route table and sysfs folder where the default route leaves through the named interface.
struct FakeSystem {
    explicit FakeSystem(const std::string& interface) {
        // Destination and mask are both zero, which is what marks the row as the default route.
        std::ofstream(dir / "route") << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                     << interface << "\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\n";
        // All three interfaces exist in every case: wlan0 is known by its wireless folder, wwan0
        // by its DEVTYPE, and eth0 has neither mark. Only the route decides which one is looked
        // at.
        std::filesystem::create_directories(dir / "net" / "wlan0" / "wireless");
        std::filesystem::create_directories(dir / "net" / "wwan0");
        std::ofstream(dir / "net" / "wwan0" / "uevent") << "DEVTYPE=wwan\n";
        std::filesystem::create_directories(dir / "net" / "eth0");
    }
    LinuxNetworkPathSource::Options options() const {
        // Sends the query to the session bus, where the fake lives. The paths point into dir, so
        // this object has to outlive the source.
        return {{.systemBus = false, .timeoutMs = 2000}, dir / "route", dir / "net"};
    }
    test::TempDir dir;
};

TEST(LinuxNetworkPathSource, InterfaceKindFromNetworkManagerElseFromTheDefaultRoute) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        std::optional<std::string> primaryType; // absent: no NetworkManager on the bus
        std::string routeInterface;
        Kind expected;
    };
    // Where NetworkManager names a type, the route points to an interface of another kind:
    // "802-11-wireless" with eth0 must give wifi, while the route alone would give other.
    const Case cases[] = {
        {"NetworkManager: wireless", "802-11-wireless", "eth0", Kind::wifi},
        {"NetworkManager: gsm", "gsm", "wlan0", Kind::cellular},
        {"NetworkManager: cdma", "cdma", "eth0", Kind::cellular},
        {"NetworkManager: ethernet", "802-3-ethernet", "wlan0", Kind::other},
        {"NetworkManager without a primary connection: the route", "", "wlan0", Kind::wifi},
        {"no NetworkManager: route over Wi-Fi", std::nullopt, "wlan0", Kind::wifi},
        {"no NetworkManager: route over WWAN", std::nullopt, "wwan0", Kind::cellular},
        {"no NetworkManager: route over Ethernet", std::nullopt, "eth0", Kind::other},
    };
    for (const auto& c : cases) {
        // Lives for one case only, so its name is off the bus again before the next case runs.
        std::optional<FakeNetworkManager> networkManager;
        if (c.primaryType) {
            networkManager.emplace();
            ASSERT_TRUE(networkManager->owned()) << c.name;
            networkManager->setPrimaryConnectionType(*c.primaryType);
        }
        FakeSystem system(c.routeInterface);
        LinuxNetworkPathSource source(system.options());
        EXPECT_EQ(source.currentInterfaceKind(), c.expected) << c.name;
    }
}

TEST(LinuxNetworkPathSource, ReportsTheCurrentPathOffTheMainThreadWhenStarted) {
    KV_REQUIRE_DESKTOP();
    platform::MainActor::adoptCurrentThread();
    FakeNetworkManager networkManager;
    ASSERT_TRUE(networkManager.owned());
    networkManager.setPrimaryConnectionType("802-11-wireless");
    FakeSystem system("eth0");
    LinuxNetworkPathSource source(system.options());
    std::promise<std::pair<NetworkPath, bool>> first;
    // A network change can bring a second report, and setting the promise twice would throw. The
    // flag is shared because it can't be copied, while the handler may have to be.
    source.start([&, once = std::make_shared<std::once_flag>()](const NetworkPath& path) {
        std::call_once(*once, [&] { first.set_value({path, platform::MainActor::isMainThread()}); });
    });
    const auto [path, onMain] = first.get_future().get();
    // Joins the worker while the promise still exists: first is declared after source and so
    // destroyed before it, and the handler refers to it.
    source.stop();
    EXPECT_FALSE(onMain);
    // The status is the machine's own; the interface kind is the fake's whenever the path is satisfied.
    if (path.status == NetworkPath::Status::satisfied) {
        EXPECT_TRUE(path.usesWifi);
        EXPECT_FALSE(path.usesCellular);
    } else {
        EXPECT_FALSE(path.usesWifi);
    }
}

} // namespace
} // namespace kv::app
