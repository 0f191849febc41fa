/*
 * Reads pages built by PageRig through TextSensor and checks the text, boxes, focused element and
 * address that come back. Readings that should reach the page run inside offMainPumping: the
 * sensor blocks on a worker while the test's thread serves its main-thread hops. A log capture
 * opened before the reading counts the empty-mapping warning, which shows whether the first walk
 * numbered anything. The page tree and the view's address are set separately on the rig, so a test
 * can vary one without the other.
 */
#include "app/agents/sensors/TextSensor.h"

#include "app/agents/sensors/testing/PageRig.h"
#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::app::sensors {
namespace {

using app::testing::offMainPumping;
using app::testing::PageRig;

// Compared as a whole string by warningsOf, so it has to match the logged warning to the letter.
constexpr const char* kMappingEmpty = "Mapping is empty. Acquire the atree and mapping again.";

// Counts exact matches among warnings only; other warnings logged during a reading do not disturb
// the count.
long warningsOf(const ScopedLoggerCapture& capture, const std::string& text) {
    const auto warnings = capture.texts(LogLevel::warning);
    return std::count(warnings.begin(), warnings.end(), text);
}

// All four frames lie inside the rig's web area (x 100 to 900, y 50 to 650) and none overlap. The
// search field alone has the focus, and the last field is marked as a password by its subrole, not
// by its role.
constexpr const char* kShopContent = R"([
  {"id": "search", "frame": [120, 60, 300, 30], "attributes": {"AXRole": "AXTextField",
     "AXRoleDescription": "search text field", "AXTitle": "Search", "AXFocused": true}},
  {"id": "buy", "frame": [120, 100, 80, 30], "actions": ["AXPress"],
     "attributes": {"AXRole": "AXButton", "AXRoleDescription": "button", "AXTitle": "Buy"}},
  {"id": "more", "frame": [220, 100, 80, 30], "actions": ["AXPress"],
     "attributes": {"AXRole": "AXLink", "AXRoleDescription": "link", "AXTitle": "More"}},
  {"id": "secret", "frame": [120, 140, 300, 30], "attributes": {"AXRole": "AXTextField",
     "AXSubrole": "AXSecureTextField", "AXRoleDescription": "secure text field", "AXTitle": "Password",
     "AXValue": "hunter2"}}
])";

// With no tab there is nothing to hop for, so the reading is taken directly on the test's thread.
TEST(TextSensorTest, WithoutATabTheReadingIsEmptyAfterOneWarning) {
    ScopedLoggerCapture capture;
    const auto reading = TextSensor().getATreeAndMapping();
    EXPECT_EQ(reading.atree, "");
    EXPECT_TRUE(reading.mapping.empty());
    EXPECT_EQ(reading.focusedElement, "");
    EXPECT_EQ(reading.url, "");
    EXPECT_EQ(warningsOf(capture, kMappingEmpty), 1);
}

TEST(TextSensorTest, APageWithoutInteractiveElementsIsWalkedTwiceAndReturnsItsText) {
    PageRig rig(R"([{"id": "hello", "frame": [120, 60, 300, 30],
        "attributes": {"AXRole": "AXStaticText", "AXRoleDescription": "text", "AXValue": "Hello there"}}])");
    // The address comes from the fake view, not from the accessibility tree, so it is expected
    // even though the mapping stays empty.
    rig.view->currentUri = "http://127.0.0.1/plain.html";
    ScopedLoggerCapture capture;
    const auto reading = offMainPumping([&] { return TextSensor(rig.tab).getATreeAndMapping(); });
    EXPECT_EQ(warningsOf(capture, kMappingEmpty), 1)
        << "a second empty mapping is returned without a third walk";
    EXPECT_NE(reading.atree.find("Hello there"), std::string::npos) << reading.atree;
    EXPECT_TRUE(reading.mapping.empty());
    EXPECT_EQ(reading.url, "http://127.0.0.1/plain.html");
}

TEST(TextSensorTest, EveryReadingNumbersFromZeroAndNamesTheFocusedField) {
    PageRig rig(kShopContent);
    rig.view->currentUri = "http://127.0.0.1/shop.html";
    // One sensor serves both passes of the loop: had numbering carried over, the second reading
    // would not start at 0.
    const TextSensor sensor(rig.tab);
    for (int reading = 0; reading < 2; ++reading) {
        // A fresh capture in each pass limits the warning count to that one reading.
        ScopedLoggerCapture capture;
        const auto result = offMainPumping([&] { return sensor.getATreeAndMapping(); });
        EXPECT_EQ(warningsOf(capture, kMappingEmpty), 0);
        // Fatal on failure, because the next check dereferences begin(), which an empty mapping
        // does not allow.
        ASSERT_FALSE(result.mapping.empty());
        EXPECT_EQ(result.mapping.begin()->first, 0) << "reading " << reading;
        std::vector<std::string> described;
        for (const auto& [number, box] : result.mapping)
            described.push_back(box.description);
        EXPECT_NE(std::find(described.begin(), described.end(), "button Buy"), described.end());
        EXPECT_NE(result.focusedElement.find("Search"), std::string::npos) << result.focusedElement;
        EXPECT_NE(result.atree.find("Buy"), std::string::npos);
        EXPECT_EQ(result.url, "http://127.0.0.1/shop.html");
        // The walk starts above the web view's element, so the page's own group is in the text.
        EXPECT_NE(result.atree.find("<div"), std::string::npos) << result.atree;
    }
}

TEST(TextSensorTest, NoPasswordReachesAReading) {
    PageRig rig(kShopContent);
    const auto reading = offMainPumping([&] { return TextSensor(rig.tab).getATreeAndMapping(); });
    // Joins the page text, the focused element and, below, the box descriptions, so one search
    // covers each place a field's value could appear.
    std::string everything = reading.atree + reading.focusedElement;
    for (const auto& [number, box] : reading.mapping)
        everything += box.description;
    EXPECT_EQ(everything.find("hunter2"), std::string::npos) << everything;
    // Without this check an empty reading would pass the test too.
    EXPECT_NE(everything.find("Password"), std::string::npos) << "the field itself is there";
}

TEST(TextSensorTest, TheMainThreadIsRefusedAReading) {
    PageRig rig(kShopContent);
    rig.view->currentUri = "http://127.0.0.1/shop.html";
    // The empty job is run for a side effect: offMainPumping adopts the calling thread as the main
    // thread.
    offMainPumping([] { return 0; }); // this thread is the main thread from here on
    ScopedLoggerCapture capture;
    // Called without a worker on purpose. The rig has both content and an address, so the empty
    // fields below come from the refusal and not from an empty page.
    const auto reading = TextSensor(rig.tab).getATreeAndMapping();
    EXPECT_TRUE(reading.atree.empty());
    EXPECT_TRUE(reading.mapping.empty());
    EXPECT_EQ(reading.url, "");
    EXPECT_TRUE(capture.contains("not on the main thread"));
}

TEST(TextSensorTest, AViewWithoutPageHasNoAddress) {
    PageRig rig(kShopContent);
    // The view still exists but holds no address; the reading turns that into an empty string.
    rig.view->currentUri.reset();
    EXPECT_EQ(offMainPumping([&] { return TextSensor(rig.tab).getATreeAndMapping(); }).url, "");
}

} // namespace
} // namespace kv::app::sensors
