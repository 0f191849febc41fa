#pragma once
// Three observable facts about the network for the interface and the agents: the kind of connection,
// the latency to the back end (milliseconds) and a rough download speed (bytes per second / 1,000,000,
// no factor of 8). The connection kind follows every path update; latency and speed change only when a
// measurement is asked for (at construction, from the quick settings, when an agent run starts);
// `health` says whether the last health check was answered.
// Measurements run on the monitor's own worker threads and may overlap: each one that finishes
// overwrites its value, the last finisher wins; a failed one leaves the old value.
//
// The observable fields are written on the main thread only (results are handed over with
// MainActor::post); observers read them there. One instance per program, made by the composition root.
// Configuration: setting "app.network.probeImageURL", the address of a small image the speed probe
// downloads (http or https); when none is configured there is no speed probe.

#include "app/services/NetworkPath.h"
#include "app/services/RawValue.h"
#include "platform/core/Clock.h"
#include "platform/core/Published.h"
#include "platform/core/WorkQueue.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::llm {
class Configuration;
}

namespace kv::app {

class KevoltaServer;

class NetworkMonitor {
public:
    enum class ConnectionType { wifi, cellular, unknown, none };
    // How the last health check of the back end ended (pending until the first one ends).
    enum class Health { pending, answered, failed };

    struct Measurements {
        // Seconds one health request to the back end currently chosen took; absent when it failed or
        // did not answer with status 200. Blocks its worker thread.
        std::function<std::optional<double>()> healthCheck;
        // Downloads the probe image and gives the number of bytes received; absent when there is no
        // probe, the request failed or no data came. Blocks its worker thread.
        std::function<std::optional<std::size_t>()> downloadProbe;
    };

    // Takes the path source (which must outlive the monitor) and starts it, then measures once.
    NetworkMonitor(NetworkPathSource& paths, Measurements measurements,
                   const platform::Clock& clock = platform::systemClock());
    // Stops the path source and waits for running measurements; their results are dropped.
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    platform::Published<ConnectionType> connectionType{ConnectionType::none, platform::Announce::always};
    platform::Published<double> speedMbps{0.0, platform::Announce::always};
    platform::Published<double> latency{0.0, platform::Announce::always};
    platform::Published<Health> health{Health::pending, platform::Announce::always};

    // Starts a health check and a speed probe and returns at once.
    void measureNetworkSpeed();
    // Starts a latency measurement and returns at once.
    void checkServerHealth();
    // Waits until the measurements started so far have ended; the main loop still has to deliver
    // their results. Not on the main thread when a measurement may wait for it.
    void waitForMeasurements();

    // wifi when the satisfied path uses Wi-Fi, else cellular when it uses a cellular interface, else
    // unknown; none when the path is not satisfied.
    static ConnectionType connectionTypeFor(const NetworkPath& path);

private:
    void updateConnectionType(const NetworkPath& path);
    // Runs fn on the main thread unless the monitor has gone by then.
    void onMain(std::function<void(NetworkMonitor&)> fn);

    NetworkPathSource& paths_;
    Measurements measurements_;
    const platform::Clock& clock_;
    std::shared_ptr<NetworkMonitor*> self_;
    platform::WorkQueue workers_;
};

template <> struct RawValues<NetworkMonitor::ConnectionType> {
    static constexpr std::array<std::pair<NetworkMonitor::ConnectionType, std::string_view>, 4> rows{{
        {NetworkMonitor::ConnectionType::wifi, "WiFi"},
        {NetworkMonitor::ConnectionType::cellular, "Cellular"},
        {NetworkMonitor::ConnectionType::unknown, "Connected"},
        {NetworkMonitor::ConnectionType::none, "Disconnected"},
    }};
};

// The speed probe's download: one GET of the configured probe image (no probe when none is
// configured). Blocks.
std::function<std::optional<std::size_t>()> probeImageDownload(const llm::Configuration& configuration);

// The program's measurements: the back-end client's health check of its chosen server, and the probe of
// the client's configuration. The client must outlive the monitor.
NetworkMonitor::Measurements backendMeasurements(const KevoltaServer& server);

} // namespace kv::app
