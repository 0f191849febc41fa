// One client floods the real program's command channel: hundreds of "open_tab" posts sent without
// waiting, posts past the size bound and large posts below it. Every post is answered; the surplus
// is shed with the channel's Busy error, the oversized ones with TooLarge; the client's tabs stay
// within the bound. A second client on the bus, posting while the flood is still being answered,
// has every post answered too.

#include "app/services/dbus/NotificationChannel.h"
#include "app/services/dbus/testing/PrivateBus.h"
#include "app/shell/ExternalCommandHandler.h"
#include "app/shell/ExternalCommandService.h"
#include "app/shell/testing/ChannelClient.h"
#include "platform/core/GObjectPtr.h"
#include "platform/core/GVariantPtr.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using app::testing::Listener;
using app::testing::pumpUntil;
using app::testing::sessionConnection;

constexpr int answerTimeoutMs = 30000;

// Posts sent without waiting, and how each was answered: "ok", or the error's D-Bus name.
class Posts {
public:
    Posts(GDBusConnection* connection, std::string destination)
        : connection_(connection), destination_(std::move(destination)) {}

    void send(GVariant* dictionary) {
        ++sent_;
        g_dbus_connection_call(connection_, destination_.c_str(), app::NotificationChannel::objectPath,
                               app::NotificationChannel::interfaceName, "Post",
                               g_variant_new("(@a{sv})", dictionary), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               answerTimeoutMs, nullptr, &Posts::onAnswer, new Answer{alive_, this});
    }
    int sent() const { return sent_; }
    int answered() const {
        int all = 0;
        for (const auto& [kind, count] : answers_)
            all += count;
        return all;
    }
    int count(const std::string& kind) const {
        const auto found = answers_.find(kind);
        return found == answers_.end() ? 0 : found->second;
    }
    std::string summary() const {
        std::string text;
        for (const auto& [kind, count] : answers_)
            text += kind + ": " + std::to_string(count) + "; ";
        return text + "sent " + std::to_string(sent_);
    }

private:
    struct Answer {
        std::weak_ptr<bool> alive;
        Posts* posts;
    };
    static void onAnswer(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        platform::GErrorSlot error;
        auto reply = platform::adoptGVariant(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (!answer->alive.lock())
            return;
        std::string kind = "ok";
        if (!reply) {
            platform::GCharPtr remote(g_dbus_error_get_remote_error(*error.out()));
            kind = remote ? remote.get() : "local: " + error.message();
        }
        ++answer->posts->answers_[kind];
    }

    GDBusConnection* connection_;
    std::string destination_;
    int sent_ = 0;
    std::map<std::string, int> answers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

GVariant* dictionary(std::initializer_list<std::pair<const char*, GVariant*>> values) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : values)
        g_variant_builder_add(&builder, "{sv}", name, value);
    return g_variant_builder_end(&builder);
}

GVariant* openTab(const std::string& tab) {
    return dictionary({{"command", g_variant_new_string("open_tab")},
                       {"tab_id", g_variant_new_string(tab.c_str())},
                       {"request_id", g_variant_new_string(("open-" + tab).c_str())}});
}

class ChannelFloodDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(ChannelFloodDesktopTest, AFloodIsShedWithClearErrorsAndAnotherClientIsStillAnswered) {
    // The driver gives the program private folders and a keyring of its own.
    const std::string id = "com.kevolta.KevoltaBrowser.f" + std::to_string(getpid());
    AppDriverOptions options;
    options.program = binaryDir() / "app" / "kevolta";
    options.environment = {{"KV_APPLICATION_ID", id}};
    options.readyTimeout = 60s;
    auto app = AppDriver::start(std::move(options));

    auto flooder = sessionConnection();
    Listener heard(std::make_shared<app::NotificationChannel>(platform::retainGObject(flooder.get())));
    auto second = sessionConnection();
    Posts flood(flooder.get(), id);
    Posts probes(second.get(), id);

    // The channel is up before the flood starts.
    ASSERT_TRUE(pumpUntil(
        [&] {
            Posts first(second.get(), id);
            first.send(dictionary({{"probe", g_variant_new_int32(0)}}));
            pumpUntil([&] { return first.answered() == 1; }, 5s);
            return first.count("ok") == 1;
        },
        30s))
        << "the channel answers";

    constexpr int openTabs = 400;
    constexpr int oversized = 20;
    constexpr int large = 20;
    const std::string overBound(app::maxPostBytes + 1024, 'x');
    const std::string belowBound(app::maxPostBytes / 2, 'y');
    for (int i = 0; i < openTabs; ++i) {
        flood.send(openTab("F" + std::to_string(i)));
        if (i % (openTabs / oversized) == 0)
            flood.send(dictionary({{"padding", g_variant_new_string(overBound.c_str())}}));
        if (i % (openTabs / large) == 1)
            flood.send(dictionary({{"padding", g_variant_new_string(belowBound.c_str())}}));
        // The second client posts while the flood is on its way.
        if (i % 40 == 20)
            probes.send(dictionary({{"probe", g_variant_new_int32(i)}}));
    }

    EXPECT_TRUE(pumpUntil([&] { return probes.answered() == probes.sent(); }, 30s))
        << "the second client's posts: " << probes.summary();
    EXPECT_EQ(probes.count("local: Timeout was reached"), 0) << probes.summary();
    ASSERT_TRUE(pumpUntil([&] { return flood.answered() == flood.sent(); }, 60s))
        << "the flood: " << flood.summary();

    EXPECT_EQ(flood.count("com.kevolta.KevoltaBrowser.Channel.Error.TooLarge"), oversized) << flood.summary();
    EXPECT_GT(flood.count("com.kevolta.KevoltaBrowser.Channel.Error.Busy"), 0) << flood.summary();
    EXPECT_EQ(flood.count("ok") + flood.count("com.kevolta.KevoltaBrowser.Channel.Error.Busy"),
              openTabs + large)
        << "every post within the bound is taken or shed as busy, none lost: " << flood.summary();
    EXPECT_LE(flood.count("ok"), int(app::maxClientTabs) + large) << flood.summary();

    // The tabs the flood opened, once their tasks have run: no more than the bound.
    const auto opened = [&] { return heard.received().size(); };
    pumpUntil([&] { return opened() >= app::maxClientTabs; }, 20s);
    pumpUntil([] { return false; }, 1s);
    EXPECT_LE(opened(), app::maxClientTabs) << "acknowledged open_tab posts";
    EXPECT_LE(app->findAll("AXButton", "Close tab").size(), app::maxClientTabs + 1) << "tabs in the window";

    // With the flood over, the second client is served as before.
    Posts after(second.get(), id);
    after.send(dictionary({{"probe", g_variant_new_int32(-1)}}));
    ASSERT_TRUE(pumpUntil([&] { return after.answered() == 1; }, 30s));
    EXPECT_EQ(after.count("ok"), 1) << after.summary();
}

} // namespace
} // namespace kv::test
