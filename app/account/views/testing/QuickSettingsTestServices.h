#pragma once
// The quick settings' services for in-process tests: a private settings store, a fake appearance,
// a network monitor without paths or probes, a back-end client over two fixed region addresses, a
// fake account (signed in as Ann) and the scheduler limits the panel sets.

#include "app/account/views/QuickSettingsServices.h"
#include "app/services/AgentSettings.h"
#include "app/services/NetworkMonitor.h"
#include "app/services/server/KevoltaServer.h"
#include "app/ui/ThemeService.h"
#include "app/ui/fake/FakeAppearance.h"
#include "tests/support/TempDir.h"

#include <vector>

namespace kv::app::testing {

// The handler given to start is dropped, so no path update reaches the monitor from here.
struct SilentPaths final : NetworkPathSource {
    void start(UpdateHandler) override {}
    void stop() override {}
};

// A web sign-in is only counted: its completion is not called and the profile stays as it was.
// Signing out publishes an empty profile.
struct FakeAccountSession final : AccountSession {
    platform::Published<std::optional<KevoltaUser>> profile{
        KevoltaUser{"u1", "Ann", "ann@example.org", std::nullopt}};
    int signIns = 0;
    platform::Published<std::optional<KevoltaUser>>& user() override { return profile; }
    void signInWithWeb(SignInCompletion) override { ++signIns; }
    void signOut() override { profile.set(std::nullopt); }
};

inline const std::string americaURL = "https://us.example";
inline const std::string asiaURL = "https://asia.example";

// Members are built from top to bottom, so each one must stay below those it is made from. The
// limit callback captures this, so a copy of the struct would still append to the limits of the
// first one.
struct QuickSettingsTestServices {
    kv::test::TempDir dir;
    platform::Settings store{dir / "settings.json", platform::Settings::Options{std::chrono::hours(1)}};
    NotificationCenter notifications;
    AgentSettings settings{store, notifications};
    FakeAppearance appearance;
    ThemeService theme{store, appearance, ThemeService::Start::now};
    SilentPaths paths;
    NetworkMonitor network{paths, NetworkMonitor::Measurements{[] { return std::optional<double>(); },
                                                               [] { return std::optional<std::size_t>(); }}};
    KevoltaServer server{BackendContext{
        .configuration = llm::Configuration(llm::fixedConfigurationSources(
            {{"app.server.productionURL", americaURL}, {"app.server.asiaURL", asiaURL}}, {}))}};
    FakeAccountSession account;
    std::vector<int> limits;
    QuickSettingsServices services{
        .account = account,
        .agentSettings = settings,
        .themeService = theme,
        .appearance = appearance,
        .networkMonitor = network,
        .server = server,
        .serverOptions = {{"America", americaURL}, {"Asia", asiaURL}},
        .setSchedulerLimit = [this](int limit) { limits.push_back(limit); },
    };
};

} // namespace kv::app::testing
