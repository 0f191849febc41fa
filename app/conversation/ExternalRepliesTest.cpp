/*
 * Sends replies over a private message bus and checks what arrives at the peer they were meant
 * for. Wire holds the bus, the sending channel, two listeners and a fake clock; a test posts
 * through sendExternalResponse or an SDKCommunicator and then calls drain, which waits for
 * delivery and returns the replies in order. The tests compare names and payloads with tables of
 * expected values. The clock moves only when a test advances it, so timestamps and elapsed times
 * are exact.
 */
#include "app/conversation/ExternalResponse.h"
#include "app/conversation/SDKCommunicator.h"

#include "app/services/Logger.h"
#include "app/services/dbus/testing/PrivateBus.h"
#include "platform/core/Base64.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using testing::Listener;
using testing::PrivateBus;
using testing::pumpUntil;
using OrderedJson = nlohmann::ordered_json;

const std::string busPrefix = "com.kevolta.KevoltaBrowser";

// The order of the members matters: bus is built first because the connections below come from it,
// and it is destroyed last, after they are gone.
struct Wire {
    PrivateBus bus;
    std::shared_ptr<NotificationChannel> browser = bus.connect();
    Listener controller{bus.connect()};
    Listener bystander{bus.connect()};
    platform::FakeClock clock;

    // Addresses the controller by its unique name, so the bystander must not see these replies.
    ReplyRoute toController() { return {browser, controller.uniqueName()}; }

    // Everything posted so far has been sent once a broadcast marker sent after it arrives.
    std::vector<ChannelNotification> drain() {
        // The marker goes out on the same channel as the replies, and the bus keeps the order of
        // one sender's messages, so nothing posted earlier can still be on its way to the
        // controller when it arrives. Call this once per Wire, as the tests do: the wait ends as
        // soon as the controller holds a marker.
        postReply({browser, std::nullopt}, "marker", OrderedJson::object());
        EXPECT_TRUE(pumpUntil([&] { return !controller.named("marker").empty(); }));
        std::vector<ChannelNotification> out;
        for (auto& n : controller.received())
            if (n.name != "marker")
                out.push_back(n);
        return out;
    }
};

// Unequal sides and a colour with unequal channels make swapped dimensions or channels show up
// when the decoded image is compared with this one.
platform::Image smallImage() {
    return platform::Image(3, 2, {200, 10, 10, 255});
}

TEST(ExternalReplies, ResponseNamesFollowTheStatus) {
    // Only the exact text "complete" gives the completed name. Case counts, so "Complete" is an
    // ordinary response, as are the empty and other texts.
    struct Case {
        const char* status;
        const char* suffix;
    } cases[] = {{"complete", ".completed"},
                 {"message", ".response"},
                 {"Complete", ".response"},
                 {"", ".response"},
                 {"transition", ".response"}};
    Wire wire;
    for (const auto& c : cases)
        sendExternalResponse(wire.toController(), "r", c.status, std::nullopt, OrderedJson::object(),
                             wire.clock);
    const auto sent = wire.drain();
    // Stops the test on a wrong count, because the loop pairs sent[i] with cases[i] by position.
    ASSERT_EQ(sent.size(), std::size(cases));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].name, busPrefix + cases[i].suffix) << cases[i].status;
        EXPECT_FALSE(sent[i].userInfo.contains("status")) << cases[i].status;
    }
}

TEST(ExternalReplies, ResponseCarriesTimestampNestedInfoAndImageOrError) {
    Wire wire;
    // keys is the expected order as well as the set: ordered_json keeps insertion order. The
    // default-constructed image cannot be encoded, so that reply carries "error" where the second
    // has "image".
    struct Case {
        const char* name;
        std::optional<platform::Image> image;
        OrderedJson info;
        std::vector<std::string> keys;
    } cases[] = {
        {"no image", std::nullopt, OrderedJson::object(), {"response", "timestamp", "info"}},
        {"an image that encodes", smallImage(), {{"step", 3}}, {"response", "timestamp", "image", "info"}},
        {"an image that does not",
         platform::Image(),
         {{"a", "b"}},
         {"response", "timestamp", "error", "info"}},
    };
    for (const auto& c : cases)
        sendExternalResponse(wire.toController(), c.name, "message", c.image, c.info, wire.clock);
    const auto sent = wire.drain();
    ASSERT_EQ(sent.size(), std::size(cases));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& userInfo = sent[i].userInfo;
        std::vector<std::string> keys;
        for (const auto& [key, value] : userInfo.items())
            keys.push_back(key);
        EXPECT_EQ(keys, cases[i].keys) << cases[i].name;
        EXPECT_EQ(userInfo["response"], cases[i].name);
        EXPECT_TRUE(userInfo["timestamp"].is_number_float()) << cases[i].name;
        // The fake clock has not moved since the replies were sent, so asking for the timestamp
        // now gives the same value.
        EXPECT_DOUBLE_EQ(userInfo["timestamp"].get<double>(), replyTimestamp(wire.clock));
        EXPECT_EQ(userInfo["info"], cases[i].info) << "nested as one value: " << cases[i].name;
    }
    // sent[1] belongs to the row whose image encodes. Decoding it must give back the same pixels,
    // so the encoding has to be lossless.
    auto png = platform::base64Decode(sent[1].userInfo["image"].get<std::string>());
    ASSERT_TRUE(png);
    auto decoded = platform::Image::decode(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, smallImage());
    EXPECT_EQ(sent[2].userInfo["error"], "invalid screenshot");
    EXPECT_TRUE(wire.bystander.received().size() == 1) << "only the marker reached another peer";
}

// "message" is posted even when not recording; "transition" and "metric" are posted only while
// recording and otherwise leave a warning. Other texts, including "Transition" with a capital, are
// refused even while recording.
TEST(ExternalReplies, StatusReportsHonourTheRecordingGate) {
    struct Case {
        const char* status;
        bool recording;
        bool posted;
        const char* marker; // the key set to true, or none
        const char* warning;
    } cases[] = {
        {"message", false, true, nullptr, nullptr},
        {"transition", false, false, nullptr, "recordingTraj is false"},
        {"metric", false, false, nullptr, "recordingTraj is false"},
        {"transition", true, true, "transition", nullptr},
        {"metric", true, true, "metric", nullptr},
        {"Transition", true, false, nullptr, "unknown status: Transition"},
        {"", true, false, nullptr, "unknown status: "},
    };
    for (const auto& c : cases) {
        // A new Wire for each row keeps one row's replies and marker out of the next row's count.
        Wire wire;
        SDKCommunicator communicator("T7", wire.toController(), wire.clock);
        communicator.setRecordingTrajectory(c.recording);
        ScopedLoggerCapture log;
        communicator.reportStatus(c.status, smallImage(), {{"response", "r"}});
        const auto sent = wire.drain();
        ASSERT_EQ(sent.size(), c.posted ? 1u : 0u) << c.status << c.recording;
        if (c.posted) {
            const auto& userInfo = sent[0].userInfo;
            EXPECT_EQ(sent[0].name, busPrefix + ".tab_request.T7");
            EXPECT_EQ(userInfo["info"], OrderedJson({{"response", "r"}}));
            EXPECT_TRUE(userInfo["timestamp"].is_number_float());
            EXPECT_TRUE(userInfo["image"].is_string());
            // Looks at both keys in each posted reply, so a "transition" reply must have its own
            // key and lack "metric", and a "message" reply must have neither.
            for (const char* key : {"transition", "metric"})
                if (c.marker && std::string(key) == c.marker)
                    EXPECT_EQ(userInfo[key], true) << c.status;
                else
                    EXPECT_FALSE(userInfo.contains(key)) << c.status << " " << key;
        }
        const auto warnings = log.texts(LogLevel::warning);
        if (c.warning)
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.status;
        else
            EXPECT_TRUE(warnings.empty()) << c.status;
    }
}

// Unlike sendExternalResponse, the tab replies say nothing about an image that fails to encode:
// there is no "image" key and no "error" key, and the rest still goes out.
TEST(ExternalReplies, TabRepliesLeaveOutAnImageThatDoesNotEncode) {
    Wire wire;
    SDKCommunicator communicator("T", wire.toController(), wire.clock);
    communicator.reportStatus("message", platform::Image(), OrderedJson::object());
    // Recording was never switched on for this communicator, and the completion must arrive all
    // the same.
    communicator.sendTabCompletion("req-1", platform::Image(), OrderedJson::object());
    const auto sent = wire.drain();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& n : sent) {
        EXPECT_FALSE(n.userInfo.contains("image")) << n.name;
        EXPECT_FALSE(n.userInfo.contains("error")) << n.name;
        EXPECT_EQ(n.userInfo["info"], OrderedJson::object()) << n.name;
    }
    EXPECT_EQ(sent[1].name, busPrefix + ".tab_completion.T");
    EXPECT_EQ(sent[1].userInfo["request_id"], "req-1");
}

// A page or a model may put any bytes into a reply: it still goes out, with U+FFFD in their place.
TEST(ExternalReplies, TabRepliesCarryTextThatIsNotUTF8) {
    Wire wire;
    SDKCommunicator communicator("T", wire.toController(), wire.clock);
    // The bytes ff and fe never occur in UTF-8, and each becomes its own U+FFFD, not one for the
    // pair. The space after \xfe also ends the escape: without it the e of "end" would be read as
    // another hex digit.
    communicator.reportStatus("message", platform::Image(), {{"response", "ok \xff\xfe end"}});
    const auto sent = wire.drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].userInfo["info"]["response"], "ok \uFFFD\uFFFD end");
}

TEST(ExternalReplies, TotalTimeIsReportedOnceWithTheShortestSeconds) {
    struct Case {
        std::chrono::milliseconds elapsed;
        const char* text;
    } cases[] = {{2500ms, "total time:2.5"}, {3000ms, "total time:3.0"}, {12500ms, "total time:12.5"}};
    for (const auto& c : cases) {
        Wire wire;
        SDKCommunicator communicator("T", wire.toController(), wire.clock);
        // The total goes out as a metric, which is posted only while recording.
        communicator.setRecordingTrajectory(true);
        communicator.startingTime = wire.clock.now();
        // The clock alone sets the duration: 2500 ms after the start gives 2.5 and 3000 ms gives
        // 3.0, with no real waiting.
        wire.clock.advance(c.elapsed);
        communicator.reportTotalTime();
        EXPECT_FALSE(communicator.startingTime);
        communicator.reportTotalTime(); // nothing more: the start is gone
        const auto sent = wire.drain();
        ASSERT_EQ(sent.size(), 1u) << c.text;
        EXPECT_EQ(sent[0].userInfo["info"]["response"], c.text);
        EXPECT_EQ(sent[0].userInfo["metric"], true);
    }
    Wire quiet;
    SDKCommunicator notRecording("T", quiet.toController(), quiet.clock);
    notRecording.startingTime = quiet.clock.now();
    // Nothing is sent without recording, yet the start is still used up, so a later call cannot
    // report a time measured from it.
    notRecording.reportTotalTime();
    EXPECT_FALSE(notRecording.startingTime);
    EXPECT_TRUE(quiet.drain().empty());
}

TEST(ExternalReplies, ABroadcastRouteReachesEveryListener) {
    Wire wire;
    // Without a peer name the reply is broadcast, so the bystander, which gets no directed
    // replies, must receive it once.
    sendExternalResponse({wire.browser, std::nullopt}, "to all", "message", std::nullopt,
                         OrderedJson::object(), wire.clock);
    wire.drain();
    EXPECT_EQ(wire.bystander.named(busPrefix + ".response").size(), 1u);
}

// The text has just enough digits to read back as the same double: 0.1 + 0.2 is not the double
// nearest 0.3 and needs all 17 digits. Whole numbers keep ".0", so 120 gives "120.0".
TEST(ExternalReplies, SecondsTextIsShortestWithAFraction) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {2.5, "2.5"}, {3.0, "3.0"}, {0.0, "0.0"}, {0.1 + 0.2, "0.30000000000000004"}, {120.0, "120.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(secondsText(c.seconds), c.text);
}

} // namespace
} // namespace kv::app
