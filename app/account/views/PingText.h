#pragma once
// The quick settings' line about the back end's response time: "Ping " and the latency of the last
// successful health check in whole milliseconds ("Ping 87ms"), or "Ping No connection" while there
// is no network path.

#include "app/services/NetworkMonitor.h"

#include <string>

namespace kv::app {

std::string pingText(NetworkMonitor::ConnectionType connection, double latencyMilliseconds);

} // namespace kv::app
