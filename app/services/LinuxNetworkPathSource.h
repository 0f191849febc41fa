#pragma once
// The network path on Linux: reachability from GIO's network monitor (a path is satisfied while a
// network is available), the interface kind from NetworkManager's primary connection, else from the
// default route's interface in sysfs (NetworkInterfaceKind.h). The monitor's change signal arrives on
// the main loop; the path is worked out and reported on the source's own worker thread.

#include "app/services/NetworkInterfaceKind.h"
#include "app/services/NetworkPath.h"
#include "platform/core/WorkQueue.h"

#include <filesystem>
#include <memory>
#include <mutex>

typedef struct _GNetworkMonitor GNetworkMonitor;

namespace kv::app {

class LinuxNetworkPathSource final : public NetworkPathSource {
public:
    struct Options {
        NetworkManagerQuery networkManager;
        std::filesystem::path procNetRoute = "/proc/net/route";
        std::filesystem::path sysClassNet = "/sys/class/net";
    };

    LinuxNetworkPathSource() : LinuxNetworkPathSource(Options{}) {}
    explicit LinuxNetworkPathSource(Options options);
    ~LinuxNetworkPathSource() override;

    // Call both on the main thread.
    void start(UpdateHandler onUpdate) override;
    void stop() override;

    // Works the current path out; blocks (a D-Bus call and a few small files). Any thread.
    NetworkPath currentPath() const;
    NetworkInterfaceKind currentInterfaceKind() const;

private:
    static void onNetworkChanged(GNetworkMonitor*, int available, void* self);
    void refresh();

    const Options options_;
    UpdateHandler onUpdate_;
    unsigned long signalId_ = 0;
    GNetworkMonitor* monitor_ = nullptr; // borrowed: the process-wide default monitor
    std::unique_ptr<platform::WorkQueue> worker_;
};

} // namespace kv::app
