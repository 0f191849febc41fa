#include "app/shell/AppEnvironment.h"

#include "app/services/auth/testing/FakeKeychainItems.h"
#include "app/services/server/KevoltaServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::app {
namespace {

TEST(AppEnvironmentTest, ServicesAreMadeInTheirFixedOrder) {
    KevoltaServer server{BackendContext{}};
    testing::FakeKeychainItems items;
    KeychainService keychain{"com.kevolta.KevoltaBrowser", items};
    std::vector<std::string> made;
    AppEnvironment::Parts parts;
    parts.onCreated = [&](std::string_view field) { made.emplace_back(field); };
    // A builder that runs reports itself, so a service made out of turn shows in the list.
    parts.authenticationManager = [&] {
        made.emplace_back("(building authenticationManager)");
        return std::make_unique<AuthenticationManager>(
            AuthenticationManager::Services{.server = server, .keychain = keychain});
    };
    AppEnvironment environment(std::move(parts));
    const std::vector<std::string> expected = {"windowManager",
                                               "versionChecker",
                                               "(building authenticationManager)",
                                               "authenticationManager",
                                               "globalVariables",
                                               "speechRecognizer",
                                               "voice",
                                               "agentSettings",
                                               "bookmarkManager",
                                               "memoManager",
                                               "themeService",
                                               "snapshotManager",
                                               "networkMonitor",
                                               "clipRecorder",
                                               "scheduler"};
    EXPECT_EQ(made, expected);
}

TEST(AppEnvironmentTest, ANewRootHasVoiceOnNoMemosNoWindowsAndFiveTasks) {
    AppEnvironment environment({});
    EXPECT_TRUE(environment.voice->enabled.get());
    EXPECT_TRUE(environment.memoManager->memos.get().empty());
    EXPECT_TRUE(environment.windowManager.windowToVariables().empty());
    EXPECT_EQ(environment.scheduler.maxConcurrentTasks, 5);
    EXPECT_EQ(environment.scheduler.runningTasks, 0);
    EXPECT_FALSE(environment.snapshotManager->isVisible.get());
}

TEST(AppEnvironmentTest, TheSharedRootIsMadeOnceAndAlwaysTheSame) {
    int made = 0;
    AppEnvironment::Parts first;
    first.onCreated = [&](std::string_view field) { made += field == "scheduler"; };
    AppEnvironment& a = AppEnvironment::shared(std::move(first));
    AppEnvironment::Parts second;
    second.onCreated = [&](std::string_view) { ++made; };
    AppEnvironment& b = AppEnvironment::shared(std::move(second));
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(&AppEnvironment::shared(), &a);
    EXPECT_EQ(made, 1) << "one creation, the later parts ignored";
}

} // namespace
} // namespace kv::app
