/*
 * Turns path updates and timed measurements into observable values. Paths arrive through the
 * source's handler, while health checks and speed probes run as jobs on a pool of workers; both
 * hand their results to onMain, which posts the write to the main thread and drops it if the
 * monitor is gone. The jobs and the handler hold a bare this, so teardown has to stop the source
 * and join the workers before the other members disappear.
 */
#include "app/services/NetworkMonitor.h"

#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "llm/Configuration.h"
#include "llm/Redaction.h"
#include "llm/net/HttpClient.h"
#include "platform/core/MainActor.h"

#include <cstdio>
#include <utility>

namespace kv::app {
namespace {

std::string latencyLine(double milliseconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", milliseconds);
    return std::string("Server health check latency: ") + text + "ms";
}

} // namespace

// workers_ is the last member and therefore destroyed first, while measurements_, clock_ and
// self_, which its jobs use, still exist. Keep it last.
NetworkMonitor::NetworkMonitor(NetworkPathSource& paths, Measurements measurements,
                               const platform::Clock& clock)
    : paths_(paths), measurements_(std::move(measurements)), clock_(clock),
      self_(std::make_shared<NetworkMonitor*>(this)),
      workers_({platform::WorkQueue::Kind::pooled, 4, "kv-netmonitor", {}}) {
    paths_.start([this](const NetworkPath& path) { updateConnectionType(path); });
    measureNetworkSpeed();
}

NetworkMonitor::~NetworkMonitor() {
    paths_.stop();
    *self_ = nullptr;
    // The workers' destructor joins the running measurements; what they post finds no monitor.
}

NetworkMonitor::ConnectionType NetworkMonitor::connectionTypeFor(const NetworkPath& path) {
    if (path.status != NetworkPath::Status::satisfied)
        return ConnectionType::none;
    if (path.usesWifi)
        return ConnectionType::wifi;
    if (path.usesCellular)
        return ConnectionType::cellular;
    return ConnectionType::unknown;
}

// The check of the pointer and the call of fn form one main-thread task without a lock, so the
// monitor must be destroyed on the main thread as well. The weak pointer covers tasks that run
// after self_ itself is gone.
void NetworkMonitor::onMain(std::function<void(NetworkMonitor&)> fn) {
    std::weak_ptr<NetworkMonitor*> weak = self_;
    platform::MainActor::post([weak, fn = std::move(fn)] {
        auto self = weak.lock();
        if (self && *self)
            fn(**self);
    });
}

void NetworkMonitor::updateConnectionType(const NetworkPath& path) {
    const ConnectionType type = connectionTypeFor(path);
    onMain([type](NetworkMonitor& monitor) { monitor.connectionType.set(type); });
}

void NetworkMonitor::checkServerHealth() {
    if (!measurements_.healthCheck)
        return;
    // Up to four jobs can run at once, so the measurement functions must bear being called from
    // several threads.
    workers_.post([this](const platform::CancellationToken&) {
        const std::optional<double> seconds = measurements_.healthCheck();
        if (!seconds) {
            // The log line is written on the worker at once; the health value follows on the main
            // thread, and latency keeps its last value.
            Logger::error("Server health check failed");
            onMain([](NetworkMonitor& monitor) { monitor.health.set(Health::failed); });
            return;
        }
        const double milliseconds = *seconds * 1000.0;
        onMain([milliseconds](NetworkMonitor& monitor) {
            monitor.health.set(Health::answered);
            monitor.latency.set(milliseconds);
            Logger::info(latencyLine(milliseconds));
        });
    });
}

// The two jobs are independent: they may overlap, and a failed health check does not hold back the
// speed.
void NetworkMonitor::measureNetworkSpeed() {
    checkServerHealth();
    if (!measurements_.downloadProbe)
        return;
    workers_.post([this](const platform::CancellationToken&) {
        const auto start = clock_.now();
        const std::optional<std::size_t> bytes = measurements_.downloadProbe();
        if (!bytes || *bytes == 0)
            return;
        const double elapsed = clock_.secondsSince(start);
        // A clock that hasn't moved would mean a division by zero, so that result is dropped.
        if (elapsed <= 0)
            return;
        // For example, 4,000 bytes in 0.5 s are 8,000 bytes per second, stored as 0.008.
        const double speed = static_cast<double>(*bytes) / elapsed / 1'000'000.0;
        onMain([speed](NetworkMonitor& monitor) { monitor.speedMbps.set(speed); });
    });
}

void NetworkMonitor::waitForMeasurements() {
    workers_.waitIdle();
}

std::function<std::optional<std::size_t>()> probeImageDownload(const llm::Configuration& configuration) {
    const std::optional<std::string> url = configuration.setting("app.network.probeImageURL");
    // The empty function tells measureNetworkSpeed to post no probe.
    if (!url || !(url->starts_with("https://") || url->starts_with("http://")))
        return {};
    // The address is copied, so the probe doesn't depend on the configuration's lifetime.
    return [url = *url]() -> std::optional<std::size_t> {
        llm::net::HttpRequest request;
        request.method = "GET";
        request.url = url;
        auto reply = llm::net::performHttp(request);
        if (!reply) {
            Logger::debug("speed probe failed: " + llm::redacted(reply.error().description));
            return std::nullopt;
        }
        if (reply->body.empty())
            return std::nullopt;
        return reply->body.size();
    };
}

NetworkMonitor::Measurements backendMeasurements(const KevoltaServer& server) {
    // The chosen address is asked for at every check, so a later choice counts from the next check
    // on; the probe's address is read just once, here.
    return {[&server] { return server.healthCheck(server.chosenServerURL()); },
            probeImageDownload(server.context().configuration)};
}

} // namespace kv::app
