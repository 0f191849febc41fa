#include "app/services/AgentSettings.h"
#include "app/services/GlobalVariables.h"

#include "platform/accessibility/linux/AccessibilityTrust.h"
#include "platform/core/MainActor.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// Runs gdbus against the accessibility bus launcher; its standard output, or absent on failure.
std::optional<std::string> gdbus(std::vector<std::string> args) {
    std::vector<std::string> argv = {"gdbus",        "call",          "--session",    "--dest",
                                     "org.a11y.Bus", "--object-path", "/org/a11y/bus"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                  nullptr, &status, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    if (!ran || !g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    return text;
}

bool setBusEnabled(bool enabled) {
    return gdbus({"--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
                  enabled ? "<true>" : "<false>"})
        .has_value();
}

std::optional<bool> busEnabled() {
    auto out = gdbus({"--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"});
    if (!out)
        return std::nullopt;
    return out->find("true") != std::string::npos;
}

// Runs the main loop until done() holds or the bound passes; how long it took.
template <class F>
std::optional<std::chrono::milliseconds> runMainUntil(F done, std::chrono::milliseconds bound) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > bound)
            return std::nullopt;
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(2000), true);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

void useFileSecretBackend(const test::TempDir& dir) {
    setenv("SECRET_BACKEND", "file", 1);
    setenv("SECRET_FILE_TEST_PATH", (dir / "keyring").c_str(), 1);
    setenv("SECRET_FILE_TEST_PASSWORD", "test-password", 1);
}

// Turning accessibility on and off on the real bus is seen by the polling within about a second,
// without any prompt, on a desktop whose toolkits follow the switch (the test session turns it on for
// every toolkit through the environment, which counts as on whatever the switch says).
TEST(GlobalVariablesDesktop, TrustFollowsTheAccessibilityBus) {
    KV_REQUIRE_DESKTOP();
    platform::MainActor::adoptCurrentThread();
    const char* const qtSetting = std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    const std::optional<std::string> qtWas = qtSetting ? std::optional<std::string>(qtSetting) : std::nullopt;
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0", 1);
    const auto original = busEnabled();
    ASSERT_TRUE(original) << "the accessibility bus launcher does not answer";
    test::TempDir dir;
    platform::Settings settings(dir / "settings.json");
    platform::MemorySecretStore secrets;
    GlobalVariables globals(settings, secrets, platform::checkAccessibilityTrust);
    ASSERT_NE(globals.pollingTimer(), 0u);

    for (bool enabled : {true, false, true}) {
        SCOPED_TRACE(enabled);
        ASSERT_TRUE(setBusEnabled(enabled));
        const auto took = runMainUntil([&] { return globals.hasAccessibilityAccess.get() == enabled; }, 10s);
        ASSERT_TRUE(took) << "hasAccessibilityAccess never became " << enabled;
        std::printf("hasAccessibilityAccess became %s after %lld ms\n", enabled ? "true" : "false",
                    static_cast<long long>(took->count()));
    }
    setBusEnabled(*original);
    if (qtWas)
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", qtWas->c_str(), 1);
    else
        unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
}

TEST(GlobalVariablesDesktop, KeysMoveToLibsecretsFileBackend) {
    KV_REQUIRE_DESKTOP();
    platform::MainActor::adoptCurrentThread();
    test::TempDir dir;
    useFileSecretBackend(dir);
    platform::Settings settings(dir / "settings.json");
    settings.set("geminiKey", "g-from-file");
    settings.set("adminMaxSteps", 10);
    settings.flush();
    platform::LibsecretStore secrets;
    GlobalVariables globals(settings, secrets, [](auto done) { done(false); });
    EXPECT_EQ(globals.modelKeyMap.at("google"), "g-from-file");
    std::ifstream in(settings.path());
    EXPECT_EQ(nlohmann::json::parse(in), (nlohmann::json{{"adminMaxSteps", 10}}));
    platform::LibsecretStore again;
    EXPECT_EQ(again.lookup("geminiKey").value(), std::optional<std::string>("g-from-file"));
}

// What makes this test's program one launch of the browser's settings code (launch()) instead of
// the test: the variable's value names the launch.
constexpr const char* launchVariable = "KV_TEST_SETTINGS_LAUNCH";
const std::string launchedKey = "sk-test-only-4d1c";

// One launch on the folders the environment names: "choose" picks a planner model and types an
// OpenAI key in the settings view; "check" reads both back. Its exit status: 0 when it went as asked.
int launch(std::string_view which) {
    platform::Settings settings(platform::Settings::defaultPath());
    platform::LibsecretStore secrets;
    NotificationCenter notifications;
    AgentSettings agentSettings(settings, notifications);
    GlobalVariables globals(settings, secrets, [](std::function<void(bool)> done) { done(false); });
    if (which == "choose") {
        agentSettings.setAdminPlannerModel(PlannerModel::gpt4o);
        return globals.setModelKey("openai", launchedKey) ? 0 : 1;
    }
    if (agentSettings.adminPlannerModel() != PlannerModel::gpt4o)
        return 1;
    return globals.modelKeyMap.at("openai") == launchedKey ? 0 : 2;
}

// Runs this test's program again as the launch named, on the folders the environment names now; its
// exit status. A program of its own, not a fork of this one: this one has GLib's threads (the session
// bus's among them), and a child forked while one of them holds a lock of GLib's type system hangs
// at the first type it registers.
int inAnotherLaunch(const char* which) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    gchar** environment = g_environ_setenv(g_get_environ(), launchVariable, which, TRUE);
    gint status = 0;
    const bool ran = g_spawn_sync(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr,
                                  nullptr, nullptr, &status, nullptr);
    g_strfreev(environment);
    return ran && WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// What the settings view does when the user picks a planner model and types an OpenAI key, and
// what the next launch sees: the model in the settings file, the key only in the secret store.
TEST(GlobalVariablesDesktop, SettingsViewChoicesReachTheNextLaunch) {
    if (const char* which = std::getenv(launchVariable))
        ::_exit(launch(which));
    KV_REQUIRE_DESKTOP();
    test::TempDir dir;
    useFileSecretBackend(dir);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    unsetenv("KV_SETTINGS_FILE");

    EXPECT_EQ(inAnotherLaunch("choose"), 0);
    EXPECT_EQ(inAnotherLaunch("check"), 0);

    const auto path = dir / "config" / "kevolta" / "settings.json";
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const auto stored = nlohmann::json::parse(text);
    EXPECT_EQ(stored.value("adminPlannerModel", ""), "gpt-4o");
    EXPECT_EQ(text.find(launchedKey), std::string::npos) << text;
    EXPECT_FALSE(stored.contains("openAIKey"));
}

} // namespace
} // namespace kv::app
