/*
 * Checks the conversion between event types and signals in both directions, then the refusal of
 * malformed input on each side. No bus is needed, since both functions work on strings alone.
 */
#include "platform/accessibility/linux/AtspiEventType.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

constexpr const char* kObject = "org.a11y.atspi.Event.Object";
constexpr const char* kDocument = "org.a11y.atspi.Event.Document";

// Each row is tried both ways, so a change to one case converter that the other does not match
// shows up here.
TEST(AtspiEventType, RegisteredTypesMapToTheirSignalsAndBack) {
    struct Case {
        const char* type;
        AtspiEventSignal signal;
    };
    const Case cases[] = {
        {"object:state-changed:focused", {kObject, "StateChanged", "focused"}},
        {"object:state-changed:defunct", {kObject, "StateChanged", "defunct"}},
        {"object:text-changed", {kObject, "TextChanged", ""}},
        {"object:property-change:accessible-value", {kObject, "PropertyChange", "accessible-value"}},
        {"object:property-change:accessible-name", {kObject, "PropertyChange", "accessible-name"}},
        {"document:load-complete", {kDocument, "LoadComplete", ""}},
        {"document:reload", {kDocument, "Reload", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto signal = atspiEventSignal(c.type);
        // The assertion stops the test before an empty optional is dereferenced on the next line.
        ASSERT_TRUE(signal);
        EXPECT_EQ(*signal, c.signal);
        EXPECT_EQ(atspiEventType(c.signal.interface, c.signal.member, c.signal.detail), c.type);
    }
}

TEST(AtspiEventType, ReceivedSignalsCarryTheirDetail) {
    // A text change arrives with its kind; it still answers a registration of "object:text-changed".
    EXPECT_EQ(atspiEventType(kObject, "TextChanged", "insert"), "object:text-changed:insert");
    EXPECT_EQ(atspiEventType("org.a11y.atspi.Event.Window", "Activate", ""), "window:activate");
}

TEST(AtspiEventType, MalformedInputGivesNothing) {
    // The first two have no colon, the third has an empty kind and the last an empty category.
    for (const char* type : {"", "object", "object:", ":state-changed"})
        EXPECT_FALSE(atspiEventSignal(type)) << type;
    EXPECT_FALSE(atspiEventType("org.a11y.atspi.Accessible", "ChildrenChanged", ""));
    // This is the prefix with no category after it, unlike the line above, which lacks the prefix.
    EXPECT_FALSE(atspiEventType("org.a11y.atspi.Event.", "StateChanged", ""));
    EXPECT_FALSE(atspiEventType(kObject, "", ""));
}

} // namespace
} // namespace kv::platform
