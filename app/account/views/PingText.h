#pragma once
// The quick settings' line about the back end's response time: "Ping " and the latency of the last
// successful health check in whole milliseconds ("Ping 87ms"), "Ping No connection" while there is
// no network path, what to do when the last health check failed, and "Ping …" until one ended.

#include "app/services/NetworkMonitor.h"

#include <string>

namespace kv::app {

std::string pingText(NetworkMonitor::ConnectionType connection, NetworkMonitor::Health health,
                     double latencyMilliseconds);

} // namespace kv::app
