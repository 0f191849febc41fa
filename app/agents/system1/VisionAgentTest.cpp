#include "app/agents/system1/VisionAgent.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(VisionAgentTest, NetworkLineShowsThePreviousMeasurement) {
    struct Case {
        NetworkReading reading;
        const char* line;
    };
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

TEST(VisionAgentTest, ClickNumbersBecomeQuotedDescriptions) {
    NumberedBoxes boxes;
    boxes.emplace(4, BrowserBoundingBox(ElementType::HTML, platform::Rect(40, 40, 120, 32), "Go"));
    boxes.emplace(7, BrowserBoundingBox(ElementType::HTML, platform::Rect(1, 2, 3, 4), "say \"hi\"\n"));
    struct Case {
        const char* code;
        const char* shown;
    };
    const Case cases[] = {
        {"click(4)", "click(\"Go\") //id: 4, frame: (40.0, 40.0, 120.0, 32.0)"},
        {"click(7)\nwait(1)", "click(\"say \\\"hi\\\"\\n\") //id: 7, frame: (1.0, 2.0, 3.0, 4.0)\nwait(1)"},
        {"click(9)", "click(9)"},
        {"type(\"4\")\nwait(4)", "type(\"4\")\nwait(4)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(substituteElementIDsInCode(c.code, boxes), c.shown) << c.code;
}

} // namespace
} // namespace kv::app
