/*
 * Connects the agents to the program's services by filling structs of callbacks that the agents
 * call later. The sessions' parts are built on the planner's parts, so both read user defaults,
 * conversations and the sign-in manager through the same callbacks. Opening the desktop is itself
 * one of these callbacks: it makes the environment, attaches the page hooks, installs the shared
 * agent over it and hands the result to the main thread. The callbacks hold references and plain
 * pointers to the application's environment and the language service, so both must outlive
 * whatever keeps the parts.
 */
#include "app/shell/ShellAgentSessions.h"

#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Services/LinuxEnvironment.h"
#include "app/account/AuthenticationManager.h"
#include "app/agents/session/ConciseAnswer.h"
#include "app/agents/session/System2Makers.h"
#include "app/browser/WebContentLocator.h"
#include "app/control/perception/PageControlsProbe.h"
#include "app/control/perception/PagePressProbe.h"
#include "app/control/perception/PagePressWatcher.h"
#include "app/services/AgentSettings.h"
#include "app/services/LanguageServer.h"
#include "app/services/Logger.h"
#include "app/services/NetworkMonitor.h"
#include "app/services/auth/AdminSettingReaders.h"
#include "app/services/server/KevoltaServer.h"
#include "app/shell/AppEnvironment.h"
#include "app/shell/SharedDesktopAgent.h"
#include "app/shell/ShellConversation.h"
#include "platform/core/MainActor.h"
#include "platform/core/WorkQueue.h"

#include <iostream>

#include <unistd.h>

namespace kv::app {

namespace {

std::string_view connectionName(NetworkMonitor::ConnectionType type) {
    switch (type) {
    case NetworkMonitor::ConnectionType::wifi:
        return "wifi";
    case NetworkMonitor::ConnectionType::cellular:
        return "cellular";
    case NetworkMonitor::ConnectionType::unknown:
        return "unknown";
    case NetworkMonitor::ConnectionType::none:
        return "none";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point at a newly added one.
    return "unknown";
}

// The saved actions of the signed-in user, loaded again after a run (worker thread; waits for the
// load). The sign-in manager answers its identity from any thread.
void reloadSavedActions(AppEnvironment& environment) {
    auto identity = environment.authenticationManager ? environment.authenticationManager->signedInIdentity()
                                                      : std::nullopt;
    // With no sign-in manager, nobody signed in or no bookmark manager there is nothing to load,
    // and the function returns without a log line; only a load that fails is logged.
    if (!identity || !environment.bookmarkManager)
        return;
    if (auto loaded = environment.bookmarkManager->loadBookmarks(identity->id); !loaded)
        Logger::warn("The saved actions were not reloaded after the run");
}

// Posts the work and returns at once, so a run does not wait for the line to be printed. The
// environment is captured by reference and must still exist when the main thread gets to the task.
void logNetworkStatus(AppEnvironment& environment) {
    platform::MainActor::post([&environment] {
        auto& monitor = environment.networkMonitor;
        if (!monitor)
            return;
        // The three values are copied before a new measurement is asked for, so the line shows the
        // readings as they stood and a fresher speed can appear only in a later line.
        const auto connection = monitor->connectionType.get();
        const double latency = monitor->latency.get();
        const double speed = monitor->speedMbps.get();
        monitor->measureNetworkSpeed();
        std::cout << "Network status: " << connectionName(connection) << " latency: " << latency
                  << "ms speed: " << speed << "Mbps" << std::endl;
    });
}

} // namespace

// Gives back an empty AgentDesktop when no environment or no accessibility bus could be had, which
// callers test through its environment. The page hooks are set before the shared agent is
// installed over the environment, so that the agent never works on one that lacks them.
AgentDesktop openAgentDesktop() {
    // The accessibility backend refuses the main thread; on a worker it opens where it is.
    auto made = [] {
        if (!platform::MainActor::isMainThread())
            return agent::makeLinuxEnvironment();
        // The queue exists for this one call. The main thread blocks in get() until the
        // environment is made, so nothing in the opening may wait for the main thread, or both
        // would wait for ever.
        platform::WorkQueue opener({.name = "kv-agent-desk"});
        return platform::postForResult(
                   opener, [](const platform::CancellationToken&) { return agent::makeLinuxEnvironment(); })
            .get();
    }();
    AgentDesktop desktop;
    if (!made.environment || !made.environment->accessibility) {
        Logger::error("The agents have no accessibility bus; agent tasks will not start");
        return desktop;
    }
    // Texts that tie are told apart by the page drawn under them (a mail row that a script handles).
    made.environment->pressAtPoints = pagePressProbe();
    // A control a page of ours draws without an accessible object is found through the page itself.
    if (auto devices =
            std::dynamic_pointer_cast<agent::DesktopGroundingDevices>(made.environment->groundingDevices))
        devices->readPageControlsWith(pageControlsReader());
    // A press into a page of ours is confirmed by the page itself hearing it.
    made.environment->watchPagePress = pagePressWatcher();
    // Takes effect once per process: the shared agent stays on the environment of the first
    // successful opening.
    installSharedDesktopAgent(made.environment, KevoltaServer::shared().context());
    desktop.webContentLocator =
        std::make_shared<WebContentLocator>(made.environment->accessibility, ::getpid());
    desktop.environment = made.environment;
    return desktop;
}

std::function<ClosingAnswer(const std::string&, const std::string&, ActionManager&)>
languageServiceAnswer(const LanguageServer& language) {
    // Keeps a reference to the language service, not a copy, so the returned function must not be
    // called after the service is gone.
    return [&language](const std::string& query, const std::string& context, ActionManager& conversation) {
        // The key is passed as a reader, so the configuration is asked while an answer is being
        // made and not when this function is bound. A missing secret reads as an empty string.
        return app::answerQueryWithContext(query, context, conversation, language, [] {
            return KevoltaServer::shared()
                .context()
                .configuration.secret("app.languageService.googleKey")
                .value_or("");
        });
    };
}

// The sign-in manager's pointer is taken at the time of this call, so the manager has to exist by
// then: with none, isInternalUser answers false for as long as the parts live, even if a manager
// is made later.
BrowserPlannerParts shellPlannerParts(AppEnvironment& environment, const LanguageServer& language) {
    return {.server = &KevoltaServer::shared(),
            .languageServer = &language,
            .scheduler = &environment.scheduler,
            .conversationOf = [](const BrowserTab& tab) { return ShellConversation::conversationOf(tab); },
            .isInternalUser =
                [authentication = environment.authenticationManager.get()] {
                    return authentication && authentication->isInternalUser();
                },
            .userDefaultBool = [](std::string_view key) { return userDefaultsBool(key); },
            .userDefaultInt = [](std::string_view key) { return userDefaultsInt(key); }};
}

// The settings are held by reference and the network monitor by plain pointer, so both must
// outlive the services. The agent settings are wrapped with shared_ptr's aliasing constructor over
// an empty owner: the result never deletes them, and holding it does not keep them alive.
VisionAgentServices shellVisionServices(AppEnvironment& environment, const platform::Settings& settings,
                                        const LanguageServer& language, std::function<bool()> openDesktop) {
    auto& server = KevoltaServer::shared();
    VisionAgentServices services;
    services.server = &server;
    services.languageServer = &language;
    // Not owned: the settings live as long as the application's environment.
    services.agentSettings =
        std::shared_ptr<AgentSettings>(std::shared_ptr<void>(), environment.agentSettings.get());
    // The user's own Gemini key; empty when none is stored.
    services.geminiKey = [&server] {
        // The reader itself may be unset, as well as the key it looks for; either way the answer
        // is an empty string.
        return server.context().modelKey ? server.context().modelKey("google").value_or("") : "";
    };
    services.measureNetwork = [monitor = environment.networkMonitor.get()] {
        NetworkReading reading;
        if (!monitor)
            return reading;
        // Taken before the new measurement is asked for, as in logNetworkStatus: the caller gets
        // the last known values without a fresh speed. Without a monitor it gets a default reading
        // instead.
        reading = {monitor->connectionType.get(), monitor->latency.get(), monitor->speedMbps.get()};
        monitor->measureNetworkSpeed();
        return reading;
    };
    services.allowForegroundControl = [] {
        // Waits for the main thread to read the default. A switch that was never set counts as
        // false, so foreground control has to be allowed explicitly.
        return platform::MainActor::run(
            [] { return userDefaultsBool("adminAllowForegroundControl").value_or(false); });
    };
    // Read at each call, so a prompt the user edits is picked up by the next reader without making
    // the services again.
    services.userSystemPrompt = [&settings] { return settings.string("userSystemPrompt"); };
    services.conversationOf = ShellConversation::conversationOf;
    services.openDesktop = std::move(openDesktop);
    return services;
}

ReplayServices shellReplayServices(AppEnvironment& environment, const LanguageServer& language) {
    // Starts from the services the back-end client can provide and then sets the two that need the
    // sign-in manager and the language service.
    auto services = ReplayServices::of(KevoltaServer::shared());
    // The sign-in manager answers its identity from any thread.
    services.signedInUserId = [authentication = environment.authenticationManager.get()] {
        auto identity = authentication ? authentication->signedInIdentity() : std::nullopt;
        return identity ? std::optional<std::string>(identity->id) : std::nullopt;
    };
    // Adapts languageServiceAnswer, which needs a conversation by reference, to replays, which
    // pass a pointer that may be null. Without a conversation no answer is asked for, and the
    // returned closing answer is dropped because the replay's callback has no use for it.
    services.answerQueryWithContext =
        [answer = languageServiceAnswer(language)](const std::string& query, const std::string& context,
                                                   const std::shared_ptr<ActionManager>& conversation) {
            if (conversation)
                (void)answer(query, context, *conversation);
        };
    return services;
}

std::shared_ptr<BrowserSessions> makeShellAgentSessions(
    AppEnvironment& environment, const LanguageServer& language, std::function<void(AgentDesktop)> useDesktop,
    std::function<void(const std::string& message, const std::string& result)> sessionEnded) {
    return BrowserSessions::create(
        shellSessionsParts(environment, language, std::move(useDesktop), std::move(sessionEnded)));
}

BrowserSessionsParts
shellSessionsParts(AppEnvironment& environment, const LanguageServer& language,
                   std::function<void(AgentDesktop)> useDesktop,
                   std::function<void(const std::string& message, const std::string& result)> sessionEnded) {
    BrowserSessionsParts parts;
    parts.openDesktop = [useDesktop = std::move(useDesktop)] {
        AgentDesktop desktop = openAgentDesktop();
        // Must be read before the desktop is moved away in the next step, which would leave its
        // environment pointer empty and report every opening as failed.
        const bool opened = static_cast<bool>(desktop.environment);
        // Waits until useDesktop has returned: the lambda refers to locals of this call, and a
        // caller told true can count on the desktop having been handed over. A failed opening is
        // handed over too, as an empty desktop.
        platform::MainActor::run([&] { useDesktop(std::move(desktop)); });
        return opened;
    };
    // Const, so the assignments below copy its callbacks and it is still complete when
    // browserPlannerMaker receives it.
    const BrowserPlannerParts planner = shellPlannerParts(environment, language);
    parts.server = planner.server;
    parts.conversationOf = planner.conversationOf;
    parts.agentSettings = environment.agentSettings.get();
    parts.isInternalUser = planner.isInternalUser;
    parts.userDefaultBool = planner.userDefaultBool;
    parts.userDefaultInt = planner.userDefaultInt;
    parts.reloadSavedActions = [&environment] { reloadSavedActions(environment); };
    parts.logNetworkStatus = [&environment] { logNetworkStatus(environment); };
    // The sign-in manager answers its identity from any thread.
    auto userId = [authentication = environment.authenticationManager.get()] {
        // Nobody signed in gives an empty string here, where the replays' reader gives no value at
        // all.
        auto identity = authentication ? authentication->signedInIdentity() : std::nullopt;
        return identity ? identity->id : std::string();
    };
    parts.answerQueryWithContext = languageServiceAnswer(language);
    // Copies the two user-default readers out of parts, so it has to come after they are assigned;
    // earlier it would pick up empty ones.
    parts.system2Makers = browserSystem2Makers({.server = &KevoltaServer::shared(),
                                                .languageServer = &language,
                                                .userDefaultBool = parts.userDefaultBool,
                                                .userDefaultInt = parts.userDefaultInt,
                                                .userId = userId});
    parts.makePlanner = browserPlannerMaker(planner);
    parts.scheduler = &environment.scheduler;
    parts.sessionEnded = std::move(sessionEnded);
    return parts;
}

} // namespace kv::app
