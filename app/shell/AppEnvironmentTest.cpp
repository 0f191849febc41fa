/*
 * Builds AppEnvironment roots from fakes and checks how they are put together: the order in which
 * services are made, the defaults of an empty root, the wiring between services, and the single
 * shared instance. Builders are left out where a test does not need them, which leaves those
 * fields null. Three tests make a root of their own on the stack; the last one goes through
 * shared, whose instance stays for the rest of the process.
 */
#include "app/shell/AppEnvironment.h"

#include "app/account/views/BrowserMemoBrowsing.h"
#include "app/account/views/testing/QuickSettingsTestServices.h"
#include "app/services/auth/testing/FakeKeychainItems.h"
#include "app/services/server/KevoltaServer.h"
#include "app/ui/fake/ManualTimers.h"
#include "platform/core/MainActor.h"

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
    // Finished fields and the running builder report into one list, so their relative order can be
    // read from it.
    parts.onCreated = [&](std::string_view field) { made.emplace_back(field); };
    // A builder that runs reports itself, so a service made out of turn shows in the list.
    parts.authenticationManager = [&] {
        made.emplace_back("(building authenticationManager)");
        return std::make_unique<AuthenticationManager>(
            AuthenticationManager::Services{.server = server, .keychain = keychain});
    };
    AppEnvironment environment(std::move(parts));
    // Fourteen fields report, whether or not they have a builder, and so does the one builder. It
    // stands between versionChecker and its own field, because a builder runs only after the field
    // before it has been reported.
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
    // Without builders, the services that still exist are the ones the constructor makes itself.
    // The limit of 5 is the scheduler's own start value, since without agent settings the
    // constructor does not set one.
    AppEnvironment environment({});
    EXPECT_TRUE(environment.voice->enabled.get());
    EXPECT_TRUE(environment.memoManager->memos.get().empty());
    EXPECT_TRUE(environment.windowManager.windowToVariables().empty());
    EXPECT_EQ(environment.scheduler.maxConcurrentTasks(), 5);
    EXPECT_EQ(environment.scheduler.runningTasks(), 0);
    EXPECT_FALSE(environment.snapshotManager->isVisible.get());
}

TEST(AppEnvironmentTest, TheAccountViewsGetThisRootsServices) {
    platform::MainActor::adoptCurrentThread();
    // The fakes are declared before the root, so they are destroyed after the services built on
    // them.
    testing::QuickSettingsTestServices world;
    testing::FakeKeychainItems items;
    KeychainService keychain{"com.kevolta.KevoltaBrowser", items};
    AppEnvironment::Parts parts;
    parts.authenticationManager = [&] {
        return std::make_unique<AuthenticationManager>(
            AuthenticationManager::Services{.server = world.server, .keychain = keychain});
    };
    parts.agentSettings = [&] { return std::make_unique<AgentSettings>(world.store); };
    parts.themeService = [&] {
        return std::make_unique<ThemeService>(world.store, world.appearance, ThemeService::Start::now);
    };
    parts.networkMonitor = [&] {
        return std::make_unique<NetworkMonitor>(world.paths, NetworkMonitor::Measurements{});
    };
    AppEnvironment environment(std::move(parts));

    auto services = environment.quickSettingsServices({.appearance = world.appearance,
                                                       .server = world.server,
                                                       .serverOptions = {{"America", testing::americaURL}}});
    // Addresses are compared, not values: the bundle has to refer to the root's own objects, since
    // a copy would not follow later changes.
    EXPECT_EQ(&services.agentSettings, environment.agentSettings.get());
    EXPECT_EQ(&services.themeService, environment.themeService.get());
    EXPECT_EQ(&services.networkMonitor, environment.networkMonitor.get());
    EXPECT_EQ(&services.account, environment.accountSession());

    // The badge follows the sign-in manager, both ways.
    const KevoltaUser ann{.id = "u1", .name = "Ann", .email = "ann@example.org"};
    environment.authenticationManager->user.set(ann);
    EXPECT_EQ(services.account.user().get(), ann);
    services.account.signOut();
    EXPECT_EQ(environment.authenticationManager->user.get(), std::nullopt);

    // The panel's limit reaches the scheduler every window reads, 0 (no limit) included.
    for (int limit : {3, 0, 100}) {
        services.setSchedulerLimit(limit);
        EXPECT_EQ(environment.scheduler.maxConcurrentTasks(), limit);
    }

    // A write of the setting, as a client's request makes it, reaches the scheduler too.
    environment.agentSettings->setMaxParallelism(7);
    // The write reaches the scheduler through the main loop, so the loop is turned by hand,
    // without blocking and at most 200 times; if the value does not arrive, the check below fails
    // instead of hanging. The limit was left at 100 above, so 7 can come only from this write.
    for (int i = 0; i < 200 && environment.scheduler.maxConcurrentTasks() != 7; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(environment.scheduler.maxConcurrentTasks(), 7);

    BrowserMemoBrowsing browsing({}, {});
    ManualTimers timers;
    const auto memo = environment.memoViewServices(browsing, timers);
    EXPECT_EQ(&memo.memoManager, environment.memoManager.get()) << "one memo list for every window";
    EXPECT_EQ(&memo.browsing, &browsing);
    EXPECT_EQ(&memo.timers, &timers);
}

// The instance belongs to the process, so this works only if no earlier test in the same program
// has called shared with parts. The first callback counts one field, scheduler, and the second
// would count all fourteen, so a second creation would give 15 and not 1.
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
