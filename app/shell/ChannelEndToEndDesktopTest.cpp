// A local client drives the real, signed-in program over the command channel: it opens tab T and
// sends it a query. The query reaches that tab (its chat shows it), the client hears the
// acknowledgement of its open, and another connection on the bus hears nothing of it.

#include "app/services/auth/KevoltaUser.h"
#include "app/services/auth/KeychainService.h"
#include "app/services/auth/testing/TokenSigner.h"
#include "app/services/dbus/NotificationChannel.h"
#include "app/services/dbus/testing/PrivateBus.h"
#include "llm/Configuration.h"
#include "platform/core/GObjectPtr.h"
#include "platform/core/GVariantPtr.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using app::testing::Listener;
using app::testing::pumpUntil;

platform::GObjectPtr<GDBusConnection> sessionConnection() {
    platform::GErrorSlot error;
    platform::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, error.out());
    if (!connection)
        throw std::runtime_error("cannot connect: " + error.message());
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return platform::adoptGObject(connection);
}

std::string post(GDBusConnection* connection, const std::string& destination, const std::string& dictionary) {
    GVariant* info = g_variant_parse(G_VARIANT_TYPE_VARDICT, dictionary.c_str(), nullptr, nullptr, nullptr);
    if (!info)
        return "cannot parse " + dictionary;
    struct Pending {
        bool done = false;
        std::string error;
    } pending;
    g_dbus_connection_call(
        connection, destination.c_str(), app::NotificationChannel::objectPath,
        app::NotificationChannel::interfaceName, "Post", g_variant_new("(@a{sv})", info), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            platform::GErrorSlot error;
            auto reply = platform::adoptGVariant(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            pending->error = reply ? "" : error.message();
            pending->done = true;
        },
        &pending);
    if (!pumpUntil([&] { return pending.done; }, 15s))
        return "no answer";
    return pending.error;
}

class ChannelEndToEndDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(ChannelEndToEndDesktopTest, AClientOpensATabAndSendsItAQuery) {
    // The person's keyring with a signed-in user, the stub back end and the settings file.
    TempDir dir;
    app::testing::TokenSigner signer{app::testing::TokenSigner::KeyType::rsa, "key-c"};
    app::testing::writePublicKeysFile(dir / "keys.json", {{signer.keyId(), signer.publicKeyPEM()}});
    const std::vector<std::pair<std::string, std::string>> secrets = {
        {"SECRET_BACKEND", "file"},
        {"SECRET_FILE_TEST_PATH", (dir / "secrets.keyring").string()},
        {"SECRET_FILE_TEST_PASSWORD", "test-only"}};
    for (const auto& [name, value] : secrets)
        ::setenv(name.c_str(), value.c_str(), 1);
    {
        app::LibsecretKeychainItems items;
        app::KeychainService keychain(std::string(app::KeychainService::bundleIdentifier), items);
        app::KevoltaUser::saveAccessToken(
            signer.sign(app::testing::userClaims("user-9", "ada@example.org", "Ada Lovelace")), keychain);
    }
    std::ofstream(dir / "settings.json") << nlohmann::json{
        {"onboardingFinished", true},
        {"showFullChat", false},
        {"recordAgentPerform", true}}.dump();
    StubServer stub;
    stub.setScenario(
        {{"routes",
          {{{"method", "POST"}, {"path", "/v1/users"}, {"replies", {{{"status", 200}}}}},
           {{"method", "GET"},
            {"path", "/v1/user/user-9"},
            {"replies", {{{"json", {{"user-9", {{"ageConfirmed", true}, {"state", "active"}}}}}}}}}}}});

    AppDriverOptions options;
    options.program = binaryDir() / "app" / "kevolta";
    options.environment = secrets;
    const std::pair<const char*, std::string> entries[] = {
        {"app.server.productionURL", stub.baseUrl()},
        {"app.server.productionToken", "stub-production-token"},
        {"app.cloudFunctions.origin", stub.baseUrl()},
        {"app.cloudFunctions.token", "stub-functions-token"},
        {"app.auth.publicKeysFile", (dir / "keys.json").string()},
    };
    for (const auto& [key, value] : entries)
        options.environment.emplace_back(llm::environmentName(key), value);
    options.environment.emplace_back("KV_SETTINGS_FILE", (dir / "settings.json").string());
    const std::string id = "com.kevolta.KevoltaBrowser.e" + std::to_string(getpid());
    options.environment.emplace_back("KV_APPLICATION_ID", id);
    options.readyTimeout = 60s;
    auto app = AppDriver::start(std::move(options));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "menus"}, {"signedIn", true}}, 30s));

    auto client = sessionConnection();
    Listener heard(std::make_shared<app::NotificationChannel>(platform::retainGObject(client.get())));
    auto other = sessionConnection();
    Listener bystander(std::make_shared<app::NotificationChannel>(platform::retainGObject(other.get())));

    ASSERT_EQ(post(client.get(), id, "{'command': <'open_tab'>, 'tab_id': <'T'>, 'request_id': <'open-1'>}"),
              "");
    ASSERT_TRUE(
        pumpUntil([&] { return !heard.named("com.kevolta.KevoltaBrowser.tab_completion.T").empty(); }, 20s));
    EXPECT_EQ(heard.named("com.kevolta.KevoltaBrowser.tab_completion.T")[0].userInfo.value("request_id", ""),
              "open-1");

    const std::string query = "press the Go button";
    ASSERT_EQ(post(client.get(), id,
                   "{'command': <'query'>, 'tab_id': <'T'>, 'request_id': <'query-1'>, 'query': <'" + query +
                       "'>, 'max_steps': <uint32 30>}"),
              "");
    EXPECT_TRUE(app->find("AXStaticText", query, 20s, Presence::onScreen))
        << "the query in the opened tab's chat: " << app->describeTree();
    app->screenshot("query-in-opened-tab");

    pumpUntil([] { return false; }, 500ms);
    EXPECT_TRUE(bystander.received().empty()) << "another connection hears nothing";
}

} // namespace
} // namespace kv::test
