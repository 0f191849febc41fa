// The geolocation bridge in the real program, its position set to a fixed one by the settings: a map
// page on loopback asks for the position, the user's consent dialog names the page's origin, and
// after Allow the page gets the set position. A second visit of the same origin is not asked again.
// Screenshots of each state go to the artefacts folder.

#include "app/shell/LocationSetting.h"
#include "app/shell/testing/ProgramMachine.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

class PageBridgesDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(PageBridgesDesktopTest, AMapPageGetsTheSetPositionAfterTheUserAllowsItsOriginOnce) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    machine.configuration.emplace_back(app::fixedPositionKey, "48.8584,2.2945,12");
    auto app = machine.start();
    ASSERT_TRUE(shown(*app, "AXTextField", "Address", 20s)) << app->describeTree();

    const std::string page = machine.stub.url("/pages/where-am-i.html");
    openAddress(*app, page + "?ask=first");
    auto allow = shown(*app, "AXButton", "Allow", 10s);
    ASSERT_TRUE(allow) << "the consent dialog: " << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXStaticText", "Allow " + machine.stub.baseUrl() + " to use your location?", 2s))
        << app->describeTree();
    app->screenshot("location-consent");
    ASSERT_TRUE(app->click(*allow));
    EXPECT_TRUE(shown(*app, "AXStaticText", "At 48.8584, 2.2945 (first)", 10s))
        << "the page's title shows the set position: " << app->describeTree();
    app->screenshot("location-allowed");

    // The origin's answer is remembered for this run: the next visit gets the position unasked.
    openAddress(*app, page + "?ask=again");
    EXPECT_TRUE(shown(*app, "AXStaticText", "At 48.8584, 2.2945 (again)", 10s)) << app->describeTree();
    EXPECT_FALSE(app->find("AXButton", "Allow", 300ms, Presence::onScreen)) << "asked a second time";
    app->screenshot("location-remembered");
}

} // namespace
} // namespace kv::test
