/*
 * Makes the application's services once, in a fixed order, and connects those that depend on each
 * other. The first call of shared with parts runs the constructor, which calls the builders,
 * reports each field as it is made, and then ties the parallel-task limit to the agent settings.
 * Later calls return the same object. The two bundle methods hand references to these services to
 * the views, so the root has to outlive whatever holds a bundle.
 */
#include "app/shell/AppEnvironment.h"

#include "app/browser/DefaultBrowserService.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

namespace kv::app {

namespace {

// Set once and not deleted here, so references to the root stay valid until the process ends.
AppEnvironment* instance = nullptr;
std::once_flag made;

// Calls tell with the field's name and hands the value through, so that each member initialiser
// reports its field right after making it.
template <class T>
T announced(T value, const std::function<void(std::string_view)>& tell, std::string_view field) {
    if (tell)
        tell(field);
    return value;
}

} // namespace

AppEnvironment& AppEnvironment::shared(Parts parts) {
    // The pointer is set only after the constructor has returned, so a builder that calls the
    // other shared() meanwhile stops the program there. The parts are moved only by the call that
    // creates.
    std::call_once(made, [&] { instance = new AppEnvironment(std::move(parts)); });
    return *instance;
}

AppEnvironment& AppEnvironment::shared() {
    if (!instance) {
        std::cerr << "kevolta: the composition root was read before it was made" << std::endl;
        std::abort();
    }
    return *instance;
}

// Members are made in the order of their declaration, whatever the order of this list, so the two
// have to stay the same. onCreated_ comes after the services because moving parts.onCreated any
// earlier would leave the later initialisers nothing to call.
AppEnvironment::AppEnvironment(Parts parts)
    : windowManager(parts.freshWindowVariables, parts.openWindow),
      // The window manager is reported as made before the version checker starts.
      versionChecker(announced(build<std::unique_ptr<VersionChecker>>(
                                   (announced(0, parts.onCreated, "windowManager"), parts.versionChecker)),
                               parts.onCreated, "versionChecker")),
      authenticationManager(
          announced(build<std::unique_ptr<AuthenticationManager>>(parts.authenticationManager),
                    parts.onCreated, "authenticationManager")),
      globalVariables(announced(build<std::unique_ptr<GlobalVariables>>(parts.globalVariables),
                                parts.onCreated, "globalVariables")),
      speechRecognizer(announced(build<std::unique_ptr<SpeechRecognizer>>(parts.speechRecognizer),
                                 parts.onCreated, "speechRecognizer")),
      voice(
          announced(parts.voice ? parts.voice() : std::make_unique<VoiceModel>(), parts.onCreated, "voice")),
      agentSettings(announced(build<std::unique_ptr<AgentSettings>>(parts.agentSettings), parts.onCreated,
                              "agentSettings")),
      bookmarkManager(announced(build<std::unique_ptr<BookmarkManager>>(parts.bookmarkManager),
                                parts.onCreated, "bookmarkManager")),
      memoManager(announced(std::make_unique<MemoManager>(), parts.onCreated, "memoManager")),
      themeService(announced(build<std::unique_ptr<ThemeService>>(parts.themeService), parts.onCreated,
                             "themeService")),
      snapshotManager(announced(std::make_unique<SnapshotManager>(), parts.onCreated, "snapshotManager")),
      networkMonitor(announced(build<std::unique_ptr<NetworkMonitor>>(parts.networkMonitor), parts.onCreated,
                               "networkMonitor")),
      clipRecorder(announced(build<std::shared_ptr<ClipRecorder>>(parts.clipRecorder), parts.onCreated,
                             "clipRecorder")),
      onCreated_(std::move(parts.onCreated)) {
    // The scheduler, the last field, is made just before this body runs.
    if (onCreated_)
        onCreated_("scheduler");
    if (authenticationManager)
        accountSession_ = std::make_unique<AuthenticationAccountSession>(*authenticationManager);
    // The limit of parallel subtasks follows the user's setting whoever writes it: the quick
    // settings, or a client's request ("max_parallelism").
    if (agentSettings) {
        scheduler.setMaxConcurrentTasks(int(agentSettings->maxParallelism()));
        // The value at start is set by the line above; later writes arrive here. parallelism_ is
        // the last member declared, so it is destroyed first, while the scheduler used by the
        // callback still exists.
        parallelism_ =
            agentSettings->observe<std::int64_t>(agent_switches::maxParallelism, [this](std::int64_t limit) {
                scheduler.setMaxConcurrentTasks(int(limit));
            });
    }
}

// A limit set through this bundle goes straight to the scheduler; the lambda does not write it to
// the agent settings.
QuickSettingsServices AppEnvironment::quickSettingsServices(QuickSettingsInputs inputs) {
    return QuickSettingsServices{
        .account = *accountSession_,
        .agentSettings = *agentSettings,
        .themeService = *themeService,
        .appearance = inputs.appearance,
        .networkMonitor = *networkMonitor,
        .server = inputs.server,
        .serverOptions = std::move(inputs.serverOptions),
        .setSchedulerLimit = [this](int limit) { scheduler.setMaxConcurrentTasks(limit); },
        .makeDefaultBrowserService =
            [] {
                return std::make_unique<DefaultBrowserService>(
                    std::string(DefaultBrowserService::installedDesktopId));
            },
    };
}

MemoViewServices AppEnvironment::memoViewServices(MemoBrowsing& browsing, TimerSource& timers) {
    return MemoViewServices{.memoManager = *memoManager, .browsing = browsing, .timers = timers};
}

} // namespace kv::app
