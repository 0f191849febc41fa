// The command channel of the real program on the desktop session bus, used the way a client of the
// user's would: a requester connection opens a tab and hears its acknowledgement; a plain listener
// hears nothing; dbus-monitor, which sees every message on the bus, sees each reply addressed to the
// requester and none broadcast; a post with a wrong key, sent by gdbus, is dropped whole.

#include "app/services/dbus/NotificationChannel.h"
#include "app/services/dbus/testing/PrivateBus.h"
#include "app/shell/testing/ChannelClient.h"
#include "platform/core/GObjectPtr.h"
#include "platform/core/GVariantPtr.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using app::testing::Listener;
using app::testing::postToChannel;
using app::testing::pumpUntil;
using app::testing::sessionConnection;
namespace fs = std::filesystem;

std::string uniqueApplicationId() {
    static std::atomic<int> counter{0};
    return "com.kevolta.KevoltaBrowser.c" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program of ours running in the background until the test ends.
class Background {
public:
    explicit Background(const std::string& command, const fs::path& output) {
        const std::string line = command + " > '" + output.string() + "' 2>&1 & echo $!";
        FILE* pipe = ::popen(line.c_str(), "r");
        if (pipe) {
            char buffer[32] = {};
            if (std::fgets(buffer, sizeof buffer, pipe))
                pid_ = std::atoi(buffer);
            ::pclose(pipe);
        }
    }
    ~Background() {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

class ChannelDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(ChannelDesktopTest, RepliesReachOnlyTheRequesterAndAWrongKeyDropsTheWholePost) {
    TempDir dir;
    const std::string id = uniqueApplicationId();
    AppDriverOptions options;
    options.program = binaryDir() / "app" / "kevolta";
    options.environment = {{"SECRET_BACKEND", "file"},
                           {"SECRET_FILE_TEST_PATH", (dir / "secrets.keyring").string()},
                           {"SECRET_FILE_TEST_PASSWORD", "test-only"},
                           {"KV_APPLICATION_ID", id}};
    options.readyTimeout = 60s;
    auto app = AppDriver::start(std::move(options));

    const fs::path keyFile = app->home() / ".config" / "kevolta" / "channel-key";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(keyFile); }, 20s)) << "the key file for local clients";
    EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::string key = fileText(keyFile);
    while (!key.empty() && key.back() == '\n')
        key.pop_back();
    ASSERT_EQ(key.size(), 64u);

    auto requester = sessionConnection();
    Listener heard(std::make_shared<app::NotificationChannel>(platform::retainGObject(requester.get())));
    auto other = sessionConnection();
    Listener bystander(std::make_shared<app::NotificationChannel>(platform::retainGObject(other.get())));
    const fs::path monitorLog = dir / "monitor.txt";
    Background monitor(
        "exec dbus-monitor --session \"type='signal',interface='com.kevolta.KevoltaBrowser.Channel'\"",
        monitorLog);
    ASSERT_TRUE(monitor.started());
    pumpUntil([&] { return fileText(monitorLog).find("NameAcquired") != std::string::npos; }, 5s);
    const auto acknowledged = [&](const std::string& request) {
        for (const auto& reply : heard.named("com.kevolta.KevoltaBrowser.tab_completion.T"))
            if (reply.userInfo.value("request_id", "") == request)
                return true;
        return false;
    };

    ASSERT_EQ(postToChannel(requester.get(), id,
                            "{'command': <'open_tab'>, 'tab_id': <'T'>, 'request_id': <'R1'>}"),
              "");
    ASSERT_TRUE(pumpUntil([&] { return acknowledged("R1"); }, 20s))
        << "the requester hears its acknowledgement";

    // gdbus, a client of another connection, with a wrong key: nothing of the post happens.
    const std::string wrong = "gdbus call --session --dest " + id +
                              " --object-path /com/kevolta/KevoltaBrowser/Channel"
                              " --method com.kevolta.KevoltaBrowser.Channel.Post"
                              " \"{'command': <'always_run_system_2'>, 'tab_id': <'T'>, 'request_id': <'R2'>,"
                              " 'token': <'not-the-key'>, 'message': <'hello from gdbus'>}\" > /dev/null";
    EXPECT_EQ(std::system(wrong.c_str()), 0) << "the call itself is answered";
    // With the key the same command is acknowledged; tasks run in order, so an acknowledgement of R2
    // would have come first.
    ASSERT_EQ(postToChannel(
                  requester.get(), id,
                  "{'command': <'always_run_system_2'>, 'tab_id': <'T'>, 'request_id': <'R3'>, 'token': <'" +
                      key + "'>}"),
              "");
    ASSERT_TRUE(pumpUntil([&] { return acknowledged("R3"); }, 20s));
    EXPECT_FALSE(acknowledged("R2"));
    pumpUntil([] { return false; }, 500ms);

    EXPECT_TRUE(bystander.received().empty()) << "a plain listener hears no reply";
    const std::string monitored = fileText(monitorLog);
    const std::string requesterName = g_dbus_connection_get_unique_name(requester.get());
    const std::regex signalLine(
        R"(signal time=\S+ sender=\S+ -> destination=(\S+) serial=\S+ path=/com/kevolta/KevoltaBrowser/Channel;)");
    int replies = 0;
    for (auto it = std::sregex_iterator(monitored.begin(), monitored.end(), signalLine);
         it != std::sregex_iterator(); ++it) {
        ++replies;
        EXPECT_EQ((*it)[1].str(), requesterName) << "every reply is addressed to the requester";
    }
    EXPECT_EQ(replies, 2) << monitored;
    EXPECT_EQ(monitored.find("R2"), std::string::npos);
    EXPECT_EQ(monitored.find(key), std::string::npos);
}

} // namespace
} // namespace kv::test
