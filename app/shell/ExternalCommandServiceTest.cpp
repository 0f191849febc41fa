/*
 * Drives the command channel end to end over a private message bus, with a fake browser behind a
 * real handler and the real caller check. A client connection posts a dictionary, the test pumps
 * the main loop until the answer is in, and then looks at the answer, the fake browser and the
 * signals received. Client and service share that one loop, so neither moves unless the test
 * pumps. Effects on the browser may follow the reply, so tests pump again before checking them.
 * Two tests hold the committed interface file against the exported text and the command names.
 */
#include "app/shell/ExternalCommandService.h"

#include "app/conversation/SDKCommunicator.h"
#include "app/services/AgentSettings.h"
#include "app/services/dbus/testing/PrivateBus.h"
#include "app/shell/testing/FakeChannelBrowser.h"
#include "platform/core/GVariantPtr.h"
#include "platform/core/MainActor.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kv::app {
namespace {

using testing::FakeChannelBrowser;
using testing::Journal;
using testing::Listener;
using testing::PrivateBus;
using testing::pumpUntil;

// Handed to every handler built here; the token "guess" in the wrong-token test differs from it.
const std::string serviceKey(64, 'k');

// Opens a connection of its own instead of GLib's shared one, so each call yields a peer with a
// separate unique name. The message bus flag makes GLib say Hello to the daemon, which is what
// assigns that name.
platform::GObjectPtr<GDBusConnection> rawConnection(const PrivateBus& bus) {
    const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(bus.address().c_str(), flags, nullptr, nullptr, nullptr);
    // A private bus goes away with its test; closing must not end the whole test process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return platform::adoptGObject(connection);
}

// The browser's side on a private bus: the service over a fake browser, the real caller check.
struct ServiceFixture {
    // Members are built in this order and destroyed in reverse: the bus comes first because the
    // connections need it, and service comes last so that it goes before the settings, browser and
    // replies its handler uses.
    PrivateBus bus;
    platform::GObjectPtr<GDBusConnection> browserConnection = rawConnection(bus);
    // Shares the connection the service is registered on, so replies leave under the same unique
    // name the client posted to.
    std::shared_ptr<NotificationChannel> replies =
        std::make_shared<NotificationChannel>(platform::retainGObject(browserConnection.get()));
    test::TempDir dir;
    platform::Settings store{dir / "settings.json", platform::Settings::Options{std::chrono::hours(1)}};
    NotificationCenter notifications;
    AgentSettings settings{store, notifications};
    Journal journal;
    std::shared_ptr<FakeChannelBrowser> browser = std::make_shared<FakeChannelBrowser>(journal);
    std::shared_ptr<BusPeerUsers> users =
        std::make_shared<BusPeerUsers>(platform::retainGObject(browserConnection.get()));
    std::unique_ptr<ExternalCommandService> service;

    ServiceFixture() {
        // The lambdas capture this, and settings goes in as a plain pointer, so the handler must
        // not be used after the fixture is gone. The clients run in this same process, so the uid
        // the daemon reports for them equals ownUid and they pass the check.
        auto handler = std::make_shared<ExternalCommandHandler>(
            ExternalCommandServices{
                .post = [](std::function<void()> task) { platform::MainActor::post(std::move(task)); },
                .currentBrowser = [this] { return browser; },
                .settings = &settings,
                .makeCommunicator =
                    [this](const std::string& id, const std::string& peer) {
                        return std::make_shared<SDKCommunicator>(id, ReplyRoute{replies, peer});
                    },
                .callerUid = users->callerUid(),
                .ownUid = ::getuid(),
            },
            serviceKey);
        auto registered = ExternalCommandService::registerOn(platform::retainGObject(browserConnection.get()),
                                                             handler, users);
        // A gtest ASSERT cannot be used in a constructor; the exception fails the test before it
        // touches a null service.
        if (!registered)
            throw std::runtime_error(registered.error());
        service = std::move(*registered);
    }
};

// Calls Post from a client connection and waits for its answer while the test pumps.
struct PostResult {
    // On failure, error holds GLib's message, which carries the remote error's full D-Bus name.
    // That is why the tests search it for a part such as "AccessDenied" instead of comparing it
    // whole.
    bool ok = false;
    std::string error;
};
// Uses the asynchronous call because the service answers on this same thread: a blocking call
// would stop the loop the answer depends on. The floating info is consumed by g_variant_new, and
// the tuple by the call, so callers free nothing.
PostResult post(GDBusConnection* client, const std::string& destination, GVariant* info) {
    struct Pending {
        bool done = false;
        PostResult result;
    } pending;
    g_dbus_connection_call(
        client, destination.c_str(), NotificationChannel::objectPath, NotificationChannel::interfaceName,
        "Post", g_variant_new("(@a{sv})", info), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Runs from the main loop during the pump below and writes into pending on the waiting
            // function's stack.
            auto* pending = static_cast<Pending*>(data);
            platform::GErrorSlot error;
            auto reply = platform::adoptGVariant(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            // The finish function returns null exactly when it sets the error, so having a reply
            // variant at all, even an empty one, means success.
            pending->result = {static_cast<bool>(reply), error.message()};
            pending->done = true;
        },
        &pending);
    pumpUntil([&] { return pending.done; });
    return pending.result;
}

// Builds the a{sv} that Post takes. Each value is boxed as a variant and its floating reference
// taken over; the result is floating too, ready to hand straight to post().
GVariant* dictionary(std::initializer_list<std::pair<const char*, GVariant*>> values) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : values)
        g_variant_builder_add(&builder, "{sv}", name, value);
    return g_variant_builder_end(&builder);
}

TEST(ExternalCommandService, PostReachesTheHandlerAndTheReplyOnlyItsCaller) {
    ServiceFixture f;
    auto client = rawConnection(f.bus);
    // Listens on the posting connection itself, so its unique name is the caller's name as the
    // service sees it. The bystander has a different connection and therefore a different name.
    Listener requester(std::make_shared<NotificationChannel>(platform::retainGObject(client.get())));
    Listener bystander(f.bus.connect());
    const std::string browserName = g_dbus_connection_get_unique_name(f.browserConnection.get());

    const auto result = post(client.get(), browserName,
                             dictionary({{"command", g_variant_new_string("open_tab")},
                                         {"tab_id", g_variant_new_string("T")},
                                         {"request_id", g_variant_new_string("R")}}));
    ASSERT_TRUE(result.ok) << result.error;
    // The signal's name ends in the posted tab id, here T.
    ASSERT_TRUE(pumpUntil(
        [&] { return requester.named("com.kevolta.KevoltaBrowser.tab_completion.T").size() == 1; }));
    f.replies->flush();
    // The predicate never holds, so this simply runs the loop for 100 ms, giving a misdirected
    // signal time to reach the bystander before its silence is checked.
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(bystander.received().empty());
    ASSERT_EQ(f.browser->tabs.size(), 1u);
    EXPECT_EQ(f.browser->tabs[0]->commandingPeer, requester.uniqueName());
}

TEST(ExternalCommandService, AWrongTokenDropsTheWholePost) {
    ServiceFixture f;
    auto client = rawConnection(f.bus);
    const std::string browserName = g_dbus_connection_get_unique_name(f.browserConnection.get());
    ASSERT_TRUE(post(client.get(), browserName,
                     dictionary({{"command", g_variant_new_string("open_tab")},
                                 {"tab_id", g_variant_new_string("T")},
                                 {"request_id", g_variant_new_string("R")}}))
                    .ok);
    // The reply can come before the tab exists. Waiting for it and then clearing the journal
    // leaves only events of the second post to be seen.
    pumpUntil([&] { return !f.browser->tabs.empty(); });
    f.journal.events.clear();
    // Carries both a setting and a message along with the wrong token, so the checks below show
    // that neither part got through.
    const auto result = post(client.get(), browserName,
                             dictionary({{"command", g_variant_new_string("always_run_system_2")},
                                         {"tab_id", g_variant_new_string("T")},
                                         {"request_id", g_variant_new_string("R2")},
                                         {"token", g_variant_new_string("guess")},
                                         {"message", g_variant_new_string("hi")}}));
    EXPECT_TRUE(result.ok) << "the caller is not told";
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(f.journal.events.empty());
    EXPECT_FALSE(f.browser->tabs[0]->alwaysRunSystem2);
}

TEST(ExternalCommandService, ACallerOfAnotherUserIsRefused) {
    ServiceFixture f;
    // A connection accepts an interface at an object path only once, so the fixture's registration
    // has to go before the second one is made.
    f.service.reset();
    // A handler that believes itself to be another user sees every caller as foreign.
    auto handler = std::make_shared<ExternalCommandHandler>(
        ExternalCommandServices{
            .post = [](std::function<void()> task) { platform::MainActor::post(std::move(task)); },
            .currentBrowser = [&f] { return f.browser; },
            .settings = &f.settings,
            .makeCommunicator =
                [&f](const std::string& id, const std::string& peer) {
                    return std::make_shared<SDKCommunicator>(id, ReplyRoute{f.replies, peer});
                },
            .callerUid = f.users->callerUid(),
            .ownUid = ::getuid() + 1,
        },
        serviceKey);
    auto service = ExternalCommandService::registerOn(platform::retainGObject(f.browserConnection.get()),
                                                      handler, f.users);
    ASSERT_TRUE(service) << service.error();
    auto client = rawConnection(f.bus);
    const auto result = post(client.get(), g_dbus_connection_get_unique_name(f.browserConnection.get()),
                             dictionary({{"command", g_variant_new_string("open_tab")},
                                         {"tab_id", g_variant_new_string("T")},
                                         {"request_id", g_variant_new_string("R")}}));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("AccessDenied"), std::string::npos) << result.error;
    // A tab opened in spite of the refusal could appear late, so the loop runs on before the count
    // is checked.
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(f.browser->tabs.empty());
}

// Posts past the size bound, and posts while the browser is busy with earlier ones, are answered with
// an error the client can act on instead of piling up.
TEST(ExternalCommandService, OversizedAndSurplusPostsAreShedWithAnError) {
    ServiceFixture f;
    auto client = rawConnection(f.bus);
    const std::string browserName = g_dbus_connection_get_unique_name(f.browserConnection.get());
    // The value alone is 256 * 1024 = 262144 characters; with its key and the dictionary's framing
    // the post is over the bound.
    const std::string huge(maxPostBytes, 'x');
    auto result =
        post(client.get(), browserName, dictionary({{"message", g_variant_new_string(huge.c_str())}}));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("TooLarge"), std::string::npos) << result.error;

    // Ids T0, T1 and so on differ, so each post asks for a new tab. All of them must be accepted,
    // which puts the limit exactly at maxClientTabs: the next post, "extra", is the first one
    // shed.
    for (std::size_t i = 0; i < maxClientTabs; ++i) {
        const std::string id = "T" + std::to_string(i);
        ASSERT_TRUE(post(client.get(), browserName,
                         dictionary({{"command", g_variant_new_string("open_tab")},
                                     {"tab_id", g_variant_new_string(id.c_str())},
                                     {"request_id", g_variant_new_string("R")}}))
                        .ok);
    }
    result = post(client.get(), browserName,
                  dictionary({{"command", g_variant_new_string("open_tab")},
                              {"tab_id", g_variant_new_string("extra")},
                              {"request_id", g_variant_new_string("R")}}));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("Busy"), std::string::npos) << result.error;
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    // Equality checks both sides: every accepted post got its tab, and the shed one left nothing
    // behind.
    EXPECT_EQ(f.browser->tabs.size(), maxClientTabs);
}

// A caller's user comes from the bus daemon without a wait: known peers at once, others through a
// question whose answer arrives on the main loop; while maxPeerLookups questions are out, no more
// are asked.
TEST(BusPeerUsers, AsksTheDaemonOncePerPeerAndBoundsTheQuestionsOut) {
    PrivateBus bus;
    auto own = rawConnection(bus);
    auto client = rawConnection(bus);
    const std::string peer = g_dbus_connection_get_unique_name(client.get());
    BusPeerUsers users(platform::retainGObject(own.get()));
    // Neither known() nor the callerUid() function asks the daemon; both stay empty until a lookUp
    // has been answered.
    EXPECT_FALSE(users.known(peer));
    EXPECT_FALSE(users.callerUid()(peer)) << "not asked yet";

    std::vector<BusPeerUsers::Answer> answers;
    // Stores answers by reference to the local vector, so every accepted question has to be
    // answered before the test returns.
    const auto keep = [&](BusPeerUsers::Answer answer) { answers.push_back(std::move(answer)); };
    ASSERT_TRUE(users.lookUp(peer, keep));
    // Starts at 1 because the real peer's question already takes one place. The names run
    // ":1.99991", ":1.99992" and so on, which no connection on this fresh bus holds.
    for (std::size_t i = 1; i < maxPeerLookups; ++i)
        ASSERT_TRUE(users.lookUp(":1.9999" + std::to_string(i), keep));
    EXPECT_FALSE(users.lookUp(":1.7777", keep)) << "one question more than the bound";
    EXPECT_TRUE(answers.empty()) << "answers come on the main loop, never inside lookUp";

    // Every accepted question gets an answer, also those about names without an owner; otherwise
    // their places would stay taken and this count would not be reached.
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == maxPeerLookups; }));
    // The real peer was asked about first, so its answer is expected first.
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(*answers[0], ::getuid());
    EXPECT_EQ(users.known(peer), ::getuid());
    EXPECT_EQ(users.callerUid()(peer), ::getuid());
    EXPECT_FALSE(answers[1]) << "a name nobody holds has no user";
    // A failed question leaves no user behind for that name.
    EXPECT_FALSE(users.known(":1.99991"));
    // The earlier refusal did not use the name up: the same peer can be asked about again later.
    EXPECT_TRUE(users.lookUp(":1.7777", keep)) << "room again once the answers are in";
    // Its answer comes before answers goes.
    EXPECT_TRUE(pumpUntil([&] { return answers.size() == maxPeerLookups + 1; }));
}

// The interface the program exports is the one the committed file gives to clients.
TEST(ExternalCommandService, TheCommittedInterfaceFileMatchesTheExportedOne) {
    // The test reads the source tree, so it fails outright when the variable is not set.
    const char* source = std::getenv("KV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::string(source) + "/app/shell/channel/com.kevolta.KevoltaBrowser.Channel.xml");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    platform::GErrorSlot error;
    // Both texts are parsed and written out again by GLib at the same indent, so layout and XML
    // comments do not count, while a changed method, argument or signal does.
    GDBusNodeInfo* committed = g_dbus_node_info_new_for_xml(text.str().c_str(), error.out());
    ASSERT_NE(committed, nullptr) << error.message();
    GDBusNodeInfo* exported = g_dbus_node_info_new_for_xml(channelInterfaceXml, nullptr);
    GString* a = g_string_new(nullptr);
    GString* b = g_string_new(nullptr);
    g_dbus_node_info_generate_xml(committed, 0, a);
    g_dbus_node_info_generate_xml(exported, 0, b);
    EXPECT_STREQ(a->str, b->str);
    g_string_free(a, TRUE);
    g_string_free(b, TRUE);
    g_dbus_node_info_unref(committed);
    g_dbus_node_info_unref(exported);
}

// A client learns the commands from the committed file: each one the handler takes is described there.
TEST(ExternalCommandService, TheInterfaceFileDescribesEveryCommand) {
    const char* source = std::getenv("KV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::string(source) + "/app/shell/channel/com.kevolta.KevoltaBrowser.Channel.xml");
    std::stringstream text;
    text << in.rdbuf();
    // The quotes are part of the search, so a command name that only occurs inside a longer word
    // does not count. A file that cannot be read leaves the text empty and fails every search.
    for (const char* command :
         {"open_tab", "close_tab", "query", "always_run_system_2", "record_trajectory", "desktop_task"})
        EXPECT_NE(text.str().find("\"" + std::string(command) + "\""), std::string::npos) << command;
    // Looked up without quotes, so these keys may stand anywhere in the descriptions.
    for (const char* key : {"instruction", "agent_type", "max_steps", "value"})
        EXPECT_NE(text.str().find(key), std::string::npos) << key;
}

} // namespace
} // namespace kv::app
