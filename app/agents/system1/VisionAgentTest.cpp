/*
 * Checks the text line that networkStatusLine builds from a network reading.
 */
#include "app/agents/system1/VisionAgent.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(VisionAgentTest, NetworkLineShowsThePreviousMeasurement) {
    struct Case {
        NetworkReading reading;
        const char* line;
    };
    // A default reading gives none and 0.0; a speed of 3 prints as 3.0, and 1e-7 as 1e-07 instead
    // of being rounded to zero.
    const Case cases[] = {
        {{}, "Network status: none latency: 0.0ms speed: 0.0Mbps"},
        {{NetworkMonitor::ConnectionType::wifi, 12.5, 3},
         "Network status: wifi latency: 12.5ms speed: 3.0Mbps"},
        {{NetworkMonitor::ConnectionType::cellular, 0.1, 1e-7},
         "Network status: cellular latency: 0.1ms speed: 1e-07Mbps"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(networkStatusLine(c.reading), c.line);
}

} // namespace
} // namespace kv::app
