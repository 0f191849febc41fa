/*
 * Checks the notification format on two levels: first the JSON to a{sv} conversion in memory, with
 * no bus, then real signals between peers of a private bus. Each bus test builds its own
 * PrivateBus, connects peers to it and, where delivery matters, pumps the main context until the
 * listeners hold the expected notifications.
 */
#include "app/services/dbus/NotificationChannel.h"

#include "app/services/dbus/testing/PrivateBus.h"
#include "platform/core/GVariantPtr.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using testing::Listener;
using testing::PrivateBus;
using testing::pumpUntil;
using Json = nlohmann::ordered_json;

TEST(NotificationChannel, UserInfoKeepsItsTypesOnTheWire) {
    // In a nlohmann initializer list, only pairs with a string first make an object: {{"inner",
    // "x"}} is an object, while {"a", 1} stays a two-element list.
    const Json info = {{"text", "é \"quoted\""},
                       {"seconds", 2.5},
                       {"whole", 3.0},
                       {"count", -7},
                       {"flag", true},
                       {"nested", {{"inner", "x"}}},
                       {"empty", Json::object()},
                       {"list", {"a", 1}},
                       {"nothing", nullptr}};
    // The conversion returns a floating reference, so it is sunk here to give the pointer
    // ownership.
    auto variant = platform::sinkGVariant(toVariantDictionary(info));
    EXPECT_STREQ(g_variant_get_type_string(variant.get()), "a{sv}");
    struct Case {
        const char* key;
        const char* wireType;
    } cases[] = {{"text", "s"}, {"seconds", "d"},    {"whole", "d"},     {"count", "x"},
                 {"flag", "b"}, {"nested", "a{sv}"}, {"empty", "a{sv}"}, {"list", "av"}};
    for (const auto& c : cases) {
        // A null expected type lets the lookup return a value of whatever type is stored. The
        // result is a full reference, hence adopted and not sunk.
        auto value = platform::adoptGVariant(g_variant_lookup_value(variant.get(), c.key, nullptr));
        ASSERT_TRUE(value) << c.key;
        EXPECT_STREQ(g_variant_get_type_string(value.get()), c.wireType) << c.key;
    }
    EXPECT_FALSE(platform::adoptGVariant(g_variant_lookup_value(variant.get(), "nothing", nullptr)))
        << "null members are left out";

    Json back = fromVariantDictionary(variant.get());
    Json expected = info;
    expected.erase("nothing");
    EXPECT_EQ(back, expected);
    // JSON equality compares numbers by value, so 3 == 3.0 and the comparison above would miss a
    // double that came back as an integer.
    EXPECT_TRUE(back["whole"].is_number_float());
    EXPECT_TRUE(back["count"].is_number_integer());
}

TEST(NotificationChannel, UnicastReachesOnlyItsPeerAndBroadcastReachesEveryone) {
    PrivateBus bus;
    auto browser = bus.connect();
    Listener controller(bus.connect()), bystander(bus.connect());

    ASSERT_TRUE(browser->emit("for.controller", {{"n", 1}}, controller.uniqueName()));
    ASSERT_TRUE(browser->emit("for.everyone", {{"n", 2}}));
    // Nothing is delivered until the default context runs, so both listeners are awaited together.
    ASSERT_TRUE(
        pumpUntil([&] { return controller.received().size() == 2 && bystander.received().size() == 1; }));

    EXPECT_EQ(controller.received()[0].name, "for.controller");
    EXPECT_EQ(controller.received()[0].sender, browser->uniqueName());
    EXPECT_EQ(controller.received()[0].userInfo, Json({{"n", 1}}));
    // Signals of one sender arrive in order: the broadcast came after the unicast, so the bystander
    // would have had the unicast first.
    ASSERT_EQ(bystander.received().size(), 1u);
    EXPECT_EQ(bystander.received()[0].name, "for.everyone");
}

TEST(NotificationChannel, RefusesAUserInfoThatIsNotAnObject) {
    PrivateBus bus;
    auto browser = bus.connect();
    auto sent = browser->emit("x", Json::array());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, NotificationBusError::Kind::invalidArgument);
}

} // namespace
} // namespace kv::app
