#include "app/account/views/PingText.h"

#include <cstdio>

namespace kv::app {

std::string pingText(NetworkMonitor::ConnectionType connection, double latencyMilliseconds) {
    if (connection == NetworkMonitor::ConnectionType::none)
        return "Ping No connection";
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.0f", latencyMilliseconds);
    return std::string("Ping ") + digits + "ms";
}

} // namespace kv::app
