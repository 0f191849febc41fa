/*
 * Turns the network state into one line of text, testing the connection before the health, so the
 * latency is used only when neither gives a text of its own.
 */
#include "app/account/views/PingText.h"

#include <cstdio>

namespace kv::app {

std::string pingText(NetworkMonitor::ConnectionType connection, NetworkMonitor::Health health,
                     double latencyMilliseconds) {
    if (connection == NetworkMonitor::ConnectionType::none)
        return "Ping No connection";
    if (health == NetworkMonitor::Health::failed)
        return "Ping failed: the back end did not answer. Check the connection or choose another server.";
    if (health == NetworkMonitor::Health::pending)
        return "Ping \u2026";
    char digits[64];
    // Rounds to a whole number: 87.4 gives "87".
    std::snprintf(digits, sizeof digits, "%.0f", latencyMilliseconds);
    return std::string("Ping ") + digits + "ms";
}

} // namespace kv::app
