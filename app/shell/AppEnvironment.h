#pragma once
// The composition root: one process-wide object that makes and owns every application-wide service.
// Views and services never make services of their own; they read them here. The services are made
// in the order of the fields below, each stored before the next is made, on the first read of
// shared() at start-up, before any window exists.
//
// The back-end client (KevoltaServer::shared) is not part of it: it is made on its own first use.
//
// Main thread only, apart from the once-guarded creation.

#include "app/account/AuthenticationManager.h"
#include "app/account/views/AuthenticationAccountSession.h"
#include "app/account/views/MemoViewServices.h"
#include "app/account/views/QuickSettingsServices.h"
#include "app/agents/saved_actions/BookmarkManager.h"
#include "app/browser/BrowserEnvironment.h"
#include "app/control/Scheduler.h"
#include "app/services/AgentSettings.h"
#include "app/services/GlobalVariables.h"
#include "app/services/NetworkMonitor.h"
#include "app/services/memo/MemoManager.h"
#include "app/services/server/VersionChecker.h"
#include "app/services/voice/SpeechRecognizer.h"
#include "app/services/voice/VoiceModel.h"
#include "app/ui/ThemeService.h"
#include "app/window/SnapshotManager.h"
#include "app/window/WindowManager.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace kv::app {

class AppEnvironment {
public:
    // How the program (or a test) makes the services that need the world around them. A missing
    // builder leaves its field empty (tests only).
    struct Parts {
        // A window's state for WindowManager's current window when there is none, and the opening
        // of a new main window.
        std::function<std::shared_ptr<WindowVariables>()> freshWindowVariables;
        std::function<void()> openWindow;
        std::function<std::unique_ptr<VersionChecker>()> versionChecker;
        std::function<std::unique_ptr<AuthenticationManager>()> authenticationManager;
        std::function<std::unique_ptr<GlobalVariables>()> globalVariables;
        std::function<std::unique_ptr<SpeechRecognizer>()> speechRecognizer;
        // None: a voice model that speaks nothing.
        std::function<std::unique_ptr<VoiceModel>()> voice;
        std::function<std::unique_ptr<AgentSettings>()> agentSettings;
        std::function<std::unique_ptr<BookmarkManager>()> bookmarkManager;
        std::function<std::unique_ptr<ThemeService>()> themeService;
        std::function<std::unique_ptr<NetworkMonitor>()> networkMonitor;
        std::function<std::shared_ptr<ClipRecorder>()> clipRecorder;
        // Told the name of each field once it is made.
        std::function<void(std::string_view field)> onCreated;
    };

    // The first call makes the instance from parts; later calls return it and ignore their parts.
    static AppEnvironment& shared(Parts parts);
    // The instance; the program makes it first (a read before that is a programming error).
    static AppEnvironment& shared();

    // Made only through shared(), and by the tests of the creation order.
    explicit AppEnvironment(Parts parts);
    AppEnvironment(const AppEnvironment&) = delete;
    AppEnvironment& operator=(const AppEnvironment&) = delete;

    WindowManager windowManager;
    std::unique_ptr<VersionChecker> versionChecker;
    std::unique_ptr<AuthenticationManager> authenticationManager;
    std::unique_ptr<GlobalVariables> globalVariables;
    std::unique_ptr<SpeechRecognizer> speechRecognizer;
    std::unique_ptr<VoiceModel> voice;
    std::unique_ptr<AgentSettings> agentSettings;
    std::unique_ptr<BookmarkManager> bookmarkManager;
    std::unique_ptr<MemoManager> memoManager;
    std::unique_ptr<ThemeService> themeService;
    std::unique_ptr<SnapshotManager> snapshotManager;
    std::unique_ptr<NetworkMonitor> networkMonitor;
    std::shared_ptr<ClipRecorder> clipRecorder;
    Scheduler scheduler;

    // The account views' view of the sign-in manager, made with it; none without one (tests).
    AccountSession* accountSession() { return accountSession_.get(); }

    // What the account badge's quick settings read besides this root's services.
    struct QuickSettingsInputs {
        AppearanceSource& appearance;
        KevoltaServer& server;
        std::vector<ServerOption> serverOptions;
    };
    // The services of the account badge and its quick settings, in every window: the account, the
    // settings, theme and network monitor of this root, the parallel-task limit going to its
    // scheduler. Needs the sign-in manager, agent settings, theme service and network monitor made.
    QuickSettingsServices quickSettingsServices(QuickSettingsInputs inputs);
    // The services of one window's memo panel: this root's memo list over that window's tabs.
    MemoViewServices memoViewServices(MemoBrowsing& browsing, TimerSource& timers);

private:
    template <class T, class Builder> static T build(const Builder& builder) {
        return builder ? builder() : T{};
    }

    std::function<void(std::string_view)> onCreated_;
    std::unique_ptr<AuthenticationAccountSession> accountSession_;
    platform::Settings::Observation parallelism_;
};

} // namespace kv::app
