/*
 * Turns GIO's change signal into path reports made on a private worker thread. start() creates the
 * worker, subscribes and requests a first report; each later signal posts another one. The
 * subscription and the worker begin and end together, and stop() ends both.
 */
#include "app/services/LinuxNetworkPathSource.h"

#include "app/services/Logger.h"

#include <gio/gio.h>

#include <fstream>
#include <sstream>

namespace kv::app {
namespace {

// A file that can't be opened gives an empty string, not an error.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

LinuxNetworkPathSource::LinuxNetworkPathSource(Options options) : options_(std::move(options)) {}

LinuxNetworkPathSource::~LinuxNetworkPathSource() {
    stop();
}

void LinuxNetworkPathSource::start(UpdateHandler onUpdate) {
    // While running, a second start() is ignored together with its handler.
    if (worker_)
        return;
    onUpdate_ = std::move(onUpdate);
    worker_ = std::make_unique<platform::WorkQueue>(
        platform::WorkQueue::Options{platform::WorkQueue::Kind::serial, 1, "kv-netpath", {}});
    monitor_ = g_network_monitor_get_default();
    signalId_ = g_signal_connect(monitor_, "network-changed",
                                 G_CALLBACK(&LinuxNetworkPathSource::onNetworkChanged), this);
    refresh();
}

void LinuxNetworkPathSource::stop() {
    // Must come before the worker is reset, because refresh() uses worker_ without a null check.
    if (signalId_ != 0)
        g_signal_handler_disconnect(monitor_, signalId_);
    signalId_ = 0;
    worker_.reset(); // joins a refresh in progress
}

void LinuxNetworkPathSource::onNetworkChanged(GNetworkMonitor*, int, void* self) {
    static_cast<LinuxNetworkPathSource*>(self)->refresh();
}

void LinuxNetworkPathSource::refresh() {
    worker_->post([this](const platform::CancellationToken& token) {
        const NetworkPath path = currentPath();
        // A refresh cancelled while working out the path reports nothing.
        if (!token.isCancelled() && onUpdate_)
            onUpdate_(path);
    });
}

NetworkInterfaceKind LinuxNetworkPathSource::currentInterfaceKind() const {
    auto primary = networkManagerPrimaryConnectionType(options_.networkManager);
    // An empty type, meaning no primary connection, falls through to the default route just as an
    // error does, but without the log line.
    if (primary && !primary->empty())
        return interfaceKindOfConnectionType(*primary);
    if (!primary)
        Logger::debug("NetworkManager not asked: " + primary.error());
    const auto interface = defaultRouteInterface(fileText(options_.procNetRoute));
    if (!interface)
        return NetworkInterfaceKind::other;
    return sysfsInterfaceKind(options_.sysClassNet, *interface);
}

NetworkPath LinuxNetworkPathSource::currentPath() const {
    NetworkPath path;
    // monitor_ is null before the first start(), so asking for the path doesn't depend on having
    // started.
    GNetworkMonitor* monitor = monitor_ ? monitor_ : g_network_monitor_get_default();
    path.status = g_network_monitor_get_network_available(monitor) ? NetworkPath::Status::satisfied
                                                                   : NetworkPath::Status::unsatisfied;
    // When offline, the interface kind isn't looked up and neither flag is set.
    if (path.status != NetworkPath::Status::satisfied)
        return path;
    const NetworkInterfaceKind kind = currentInterfaceKind();
    path.usesWifi = kind == NetworkInterfaceKind::wifi;
    path.usesCellular = kind == NetworkInterfaceKind::cellular;
    return path;
}

} // namespace kv::app
