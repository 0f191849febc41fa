/*
 * Runs the browser as a GTK application: it makes the back-end client, the service root and the
 * send path at startup, opens windows, and turns command lines into work for the delegate. The
 * startup signal runs started, which builds what the later signals rely on; the first command line
 * then launches, and later ones are forwarded to the same instance. Web views stay placeholders
 * until a window has drawn its content or a timer runs out; startEngine then makes the real ones
 * and runs what waited. The steps share the options, the event log, the timers and one browser
 * environment.
 */
#include "app/shell/Application.h"

#include "app/account/WebSignInWindow.h"
#include "app/agents/runners/ScriptNatives.h"
#include "app/agents/saved_actions/SavedActionSessions.h"
#include "app/agents/system1/VisionAgentSessions.h"
#include "app/browser/BrowserWebContext.h"
#include "app/browser/DeferredWebView.h"
#include "app/browser/KevoltaWebView.h"
#include "app/control/PageTreeText.h"
#include "app/devtools/DevelopSettingsView.h"
#include "app/frame/FrameRules.h"
#include "app/services/LanguageServer.h"
#include "app/services/LinuxNetworkPathSource.h"
#include "app/services/Logger.h"
#include "app/services/auth/AdminSettingReaders.h"
#include "app/services/server/KevoltaServer.h"
#include "app/services/voice/VoiceServices.h"
#include "app/shell/CallbackMenuItem.h"
#include "app/shell/ChannelKey.h"
#include "app/shell/CommandLine.h"
#include "app/shell/DefaultBackend.h"
#include "app/shell/GtkPlatformWindow.h"
#include "app/shell/MenuModel.h"
#include "app/shell/PackageKitUpdater.h"
#include "app/shell/ShellAgentSessions.h"
#include "app/shell/ShellBackendContext.h"
#include "app/shell/ShellBrowsing.h"
#include "app/shell/ShellClipRecorder.h"
#include "app/shell/ShellConversation.h"
#include "app/shell/ShellSendPath.h"
#include "app/shell/WindowContent.h"
#include "app/ui/KitStyle.h"
#include "llm/Redaction.h"
#include "platform/accessibility/linux/AccessibilityTrust.h"
#include "platform/core/MainActor.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <iostream>
#include <set>

namespace kv::app {

namespace {

constexpr const char* checkForUpdatesNotification = "checkForUpdates";

// Every action of the menu bar, signed in and internal: the names to enable and disable.
std::vector<MenuItemModel> allMenuItems() {
    std::vector<MenuItemModel> items;
    for (const MenuModel& menu : menuBarFor({.signedIn = true, .internal = true}))
        items.insert(items.end(), menu.items.begin(), menu.items.end());
    return items;
}

// The page shown in place of one whose web process ended.
void showProcessEnded(WebKitWebView* view, bool memory) {
    const std::string message =
        memory ? "This page was stopped: it used more memory than a page may." : "This page stopped working.";
    // The address is passed on as the one the message stands for, so the view keeps it in place of
    // the page that ended. A view without an address gives null here, and about:blank takes its
    // place.
    const char* uri = webkit_web_view_get_uri(view);
    const std::string html = "<!DOCTYPE html><title>Page stopped</title><p>" + message + "</p>";
    webkit_web_view_load_alternate_html(view, html.c_str(), uri ? uri : "about:blank", nullptr);
}

// The tabs' environment takes the first desktop that opened; a later one (two openers racing) is
// dropped. Main thread.
void useAgentDesktop(BrowserEnvironment& environment, AgentDesktop desktop) {
    // A desktop that came back without an environment changes nothing, which leaves the place open
    // for a later attempt.
    if (environment.agentEnvironment || !desktop.environment)
        return;
    environment.agentEnvironment = std::move(desktop.environment);
    environment.webContentLocator = std::move(desktop.webContentLocator);
}

// The developer panel's opener: the desktop the sessions opened, or one opened now. Work threads.
bool openDesktopOnce(const std::shared_ptr<BrowserEnvironment>& environment) {
    // The check is a main-thread call, the opening runs on the calling thread, and the result is
    // stored in a second main-thread call. If two threads both find no desktop, both open one: the
    // first to reach the main thread is kept, and the second still returns true, because the
    // environment is set by then. False means that neither this opening nor another gave an
    // environment.
    if (platform::MainActor::run([&] { return static_cast<bool>(environment->agentEnvironment); }))
        return true;
    AgentDesktop desktop = openAgentDesktop();
    return platform::MainActor::run([&] {
        useAgentDesktop(*environment, std::move(desktop));
        return static_cast<bool>(environment->agentEnvironment);
    });
}

} // namespace

Glib::RefPtr<Application> Application::create(Options options) {
    return Glib::RefPtr<Application>(new Application(std::move(options)));
}

// The base class is built first, so options.id is read before options is moved into the member.
// With the command-line flag, later launches hand their arguments to this running instance. The
// false on the command-line signal puts the handler ahead of the class's default one, which would
// otherwise answer first and end the emission.
Application::Application(Options options)
    : Gtk::Application(options.id, Gio::APPLICATION_HANDLES_COMMAND_LINE), options_(std::move(options)),
      log_(options_.logFile) {
    signal_startup().connect([this] { started(); });
    signal_command_line().connect(sigc::mem_fun(*this, &Application::commandLine), false);
    signal_activate().connect([this] { delegate_->reopen(); });
}

Application::~Application() = default;

// The AppEnvironment constructor runs these builders in its field order, while environment_ and
// the shared instance are both still unset, so a builder that read the root would stop the
// program. The lambdas that need the root, such as the one giving the window manager to the clip
// recorder, look it up when they are called, which must be after it exists. What a builder
// dereferences directly, such as appearance_, has to be made before started asks for the root.
AppEnvironment::Parts Application::environmentParts() {
    AppEnvironment::Parts parts;
    parts.freshWindowVariables = [this] { return makeWindowVariables(); };
    parts.openWindow = [this] { openWindow(); };
    parts.versionChecker = [this] {
        return std::make_unique<VersionChecker>(VersionChecker::Options{
            .configuration = options_.configuration,
            .onLatestVersion =
                [](const std::string& version) {
                    // The settings are made after the version checker, so its builder cannot
                    // capture them and they are looked up when an answer arrives. That has to be
                    // after the root is complete.
                    if (auto& settings = AppEnvironment::shared().agentSettings)
                        settings->latestVersion.set(version);
                },
        });
    };
    parts.authenticationManager = [this] { return makeAuthenticationManager(); };
    parts.globalVariables = [this] {
        return std::make_unique<GlobalVariables>(*options_.settings, *options_.secrets,
                                                 platform::checkAccessibilityTrust);
    };
    parts.speechRecognizer = [this] {
        return makeSpeechRecognizer(options_.configuration, *options_.settings);
    };
    parts.voice = [this] { return makeVoiceModel(options_.configuration); };
    parts.agentSettings = [this] { return std::make_unique<AgentSettings>(*options_.settings); };
    parts.bookmarkManager = [] {
        return std::make_unique<BookmarkManager>(BookmarkServices::of(KevoltaServer::shared()));
    };
    parts.clipRecorder = [this] {
        return std::make_shared<ShellClipRecorder>(
            [this]() -> WindowManager& { return environment().windowManager; },
            [this](platform::RecorderState state) {
                log_.write({{"event", "recording"},
                            {"state", std::string(recorderStateName(state))},
                            {"monotonicMs", g_get_monotonic_time() / 1000}});
            });
    };
    parts.themeService = [this] { return std::make_unique<ThemeService>(*options_.settings, *appearance_); };
    parts.networkMonitor = [] {
        // Static, so the source is made on the first call and is still there for the monitor after
        // this builder has returned.
        static LinuxNetworkPathSource paths;
        return std::make_unique<NetworkMonitor>(paths, backendMeasurements(KevoltaServer::shared()));
    };
    return parts;
}

// Wraps agents in the vision-only sessions and takes over the pointer. environment_ and
// languageServer_ are dereferenced at once, so this can be called only after started has set both.
std::shared_ptr<AgentSessions> Application::visionAgentSessions(std::shared_ptr<AgentSessions> agents,
                                                                std::function<bool()> openDesktop) {
    return std::make_shared<VisionAgentSessions>(
        std::move(agents),
        shellVisionServices(*environment_, *options_.settings, *languageServer_, std::move(openDesktop)));
}

// The outer wrapper of the send path, put around the vision sessions by started. The settings
// pointer uses the aliasing constructor with an empty owner: it points at the object but counts no
// references, so dropping the last copy deletes nothing.
std::shared_ptr<AgentSessions> Application::savedActionSessions(std::shared_ptr<AgentSessions> agents,
                                                                std::function<bool()> openDesktop) {
    // Not owned: the settings live as long as the application's environment.
    std::shared_ptr<AgentSettings> settings(std::shared_ptr<void>(), environment_->agentSettings.get());
    return std::make_shared<SavedActionSessions>(
        std::move(agents), *environment_->bookmarkManager,
        shellReplayServices(*environment_, *languageServer_), ShellConversation::conversationOf,
        std::move(settings), std::move(openDesktop),
        browserPlanRunnerMaker(shellPlannerParts(*environment_, *languageServer_)));
}

// Has to run before the service root is made: its builders call KevoltaServer::shared() without a
// context and must find the client configured here. The sign-in manager does not exist yet, so the
// client gets a reader instead of a pointer. The reader loads signIn_ at each call and sees the
// manager once makeAuthenticationManager has stored it.
void Application::makeBackendClient() {
    const SignInReader signIn = [this] { return signIn_.load(); };
    KevoltaServer::shared(shellBackendContext({.configuration = options_.configuration,
                                               .settings = options_.settings,
                                               .secrets = options_.secrets,
                                               .signIn = signIn,
                                               .notifications = &NotificationCenter::shared()}));
    languageServer_ = std::make_unique<LanguageServer>(KevoltaServer::shared(), signedInUserId(signIn));
}

std::unique_ptr<AuthenticationManager> Application::makeAuthenticationManager() {
    auto services = AuthenticationManager::servicesFrom(options_.configuration, KevoltaServer::shared(),
                                                        KeychainService::shared());
    // The sign-in page shares the tabs' network session.
    services.sessions = [this](WebAuthenticationRequest request) {
        // The token is worked out from the page address as requested, so this has to come before
        // the next line, which moves that address away and replaces it.
        request.bearerToken = signInPageToken(request.pageURL, options_.configuration, localBackend_.get());
        request.pageURL = signInPageForWindow(std::move(request.pageURL), localBackend_.get());
        return WebSignInWindow::factory(webContext())(std::move(request));
    };
    auto manager = std::make_unique<AuthenticationManager>(std::move(services));
    // Asked when a window is needed, so the sign-in attaches to whichever window is topmost then.
    // With no topmost window, or one that is not a GtkPlatformWindow, the cast gives null and so
    // does the provider.
    manager->setPresentationAnchorProvider([this]() -> Gtk::Window* {
        const auto topmost =
            std::dynamic_pointer_cast<GtkPlatformWindow>(environment().windowManager.topmostWindow());
        return topmost ? topmost->window() : nullptr;
    });
    // From here on the back-end client's reader sees the manager. signIn_ holds a plain pointer;
    // ownership goes to the caller and from there to the service root.
    signIn_.store(manager.get());
    return manager;
}

// A read while the root is still being built takes the fallback, which stops the program with a
// message instead of following a null pointer.
AppEnvironment& Application::environment() {
    return environment_ ? *environment_ : AppEnvironment::shared();
}

// Gives a new state and a new browser at each call, while the browser environment is shared, so
// tabs in different windows use the same factories and services.
std::shared_ptr<WindowVariables> Application::makeWindowVariables() {
    return std::make_shared<WindowVariables>(Browser::create(browserEnvironment_), *options_.settings);
}

// Once the engine has started, a tab gets a real view at once. Before that it gets a
// DeferredWebView with a factory that makes the engine view later, under the identity the deferred
// view hands over. startEngine reaches these views through weak references, so one released before
// the engine starts is skipped and no page is made for it.
std::shared_ptr<TabWebView> Application::makeWebView() {
    if (engineStarted_)
        return makeEngineView(WebContentIdentity::make());
    auto view = std::make_shared<DeferredWebView>(
        [this](std::shared_ptr<WebContentIdentity> identity) { return makeEngineView(std::move(identity)); });
    deferredViews_.push_back(view);
    return view;
}

std::shared_ptr<KevoltaWebView> Application::makeEngineView(std::shared_ptr<WebContentIdentity> identity) {
    // Called for its effect: it makes the web context if there is none and puts it into
    // webViewOptions_, which create is given on the next line.
    webContext();
    auto view = KevoltaWebView::create(webViewOptions_, std::move(identity));
    // A C callback needs a lambda without captures; the plus turns it into a function pointer, and
    // this travels as the user data. The handler ignores the earlier stages of a load. At the
    // finished one the address may still be null and is then logged as empty. The paint watch is
    // told only while an event log is being written.
    g_signal_connect(view->webView(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView* webView, WebKitLoadEvent event, gpointer self) {
                         if (event != WEBKIT_LOAD_FINISHED)
                             return;
                         const char* uri = webkit_web_view_get_uri(webView);
                         auto* application = static_cast<Application*>(self);
                         application->log_.write({{"event", "loaded"}, {"uri", uri ? uri : ""}});
                         if (application->log_.writing())
                             application->paintWatch_.loadFinished(webView);
                         application->heapTrim_.workEnded();
                     }),
                     this);
    g_signal_connect(
        view->webView(), "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* webView, WebKitWebProcessTerminationReason reason, gpointer self) {
            const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
            const std::string why = memory ? "memory-limit" : "crashed";
            std::cout << "kevolta: web process ended: " << why << std::endl;
            showProcessEnded(webView, memory);
            static_cast<Application*>(self)->log_.write({{"event", "web-process-ended"}, {"reason", why}});
        }),
        this);
    return view;
}

// Finds the KevoltaWebView behind the WebKit view and looks for a window whose selected tab has
// the same content identity. Identities are compared because a tab may hold a DeferredWebView in
// front of the engine view. A selected page still has to pass pageIsShown, which is given the
// full-chat state and whether the tab is blank and has an address. A page in a tab that no window
// has selected gives false.
bool Application::isFrontPage(WebKitWebView* webView) const {
    const KevoltaWebView* view = KevoltaWebView::from(webView);
    if (!view)
        return false;
    for (const auto& window : windows_) {
        const WindowVariables& variables = *window->variables();
        const BrowserTabPtr tab = variables.browser.get()->selectedBrowserTabUnwrapped.get();
        if (tab && tab->webView().contentIdentity() == view->contentIdentity())
            return pageIsShown(variables.showFullChat(), {tab->isBlankTab.get(), tab->url.get().has_value()});
    }
    return false;
}

// Runs first in started, because it replaces options_.configuration and the later steps read the
// settled one. There are three outcomes: a local back end is running, perhaps with notices; the
// start failed with a problem; or there is neither, and nothing is reported. Notices and a problem
// are kept in backendProblem_ until a window can show them.
void Application::settleBackend() {
    // With an event log, every answer of the local back end is in it: what the program asked of it.
    backend::AnswerObserver answered;
    if (log_.writing())
        answered = [this](const backend::SentAnswer& answer) {
            log_.write({{"event", "backend-answer"},
                        {"method", answer.method},
                        {"path", answer.path},
                        {"status", answer.status}});
        };
    auto settled =
        startDefaultBackend(options_.configuration, backend::defaultDataFolder(), std::move(answered));
    options_.configuration = std::move(settled.configuration);
    localBackend_ = std::move(settled.local);
    if (localBackend_) {
        log_.write({{"event", "local-backend"}, {"url", localBackend_->baseURL()}});
        std::string notices;
        // The separator is added only when there is text already, so the notices "a" and "b" end
        // up with one empty line between them, and a single notice stands alone.
        for (const auto& notice : localBackend_->notices()) {
            std::cerr << "kevolta: " << notice << std::endl;
            log_.write({{"event", "local-backend-notice"}, {"notice", notice}});
            notices += (notices.empty() ? "" : "\n\n") + notice;
        }
        if (!notices.empty())
            backendProblem_ = {"The browser\u2019s back end set a broken file aside", std::move(notices)};
    } else if (settled.problem) {
        // Redacted once, ahead of the three places the text goes to: standard error, the event log
        // and the dialog.
        const std::string problem = llm::redacted(*settled.problem);
        std::cerr << "kevolta: the local back end did not start: " << problem << std::endl;
        log_.write({{"event", "local-backend"}, {"problem", problem}});
        backendProblem_ = {
            "The browser\u2019s back end did not start",
            problem +
                "\n\nSigning in and the agent need it. Mend the cause and start the browser again, or set "
                "\"app.server.productionURL\" to use a back end elsewhere."};
    }
}

// Shows the problem once in a run: it is moved out and the optional is cleared, so the next window
// finds nothing. The dialog is not modal and show returns at once, so a member has to keep it
// until it is answered.
void Application::showBackendProblem(Gtk::Window& window) {
    if (!backendProblem_)
        return;
    const BackendProblem problem = std::move(*backendProblem_);
    backendProblem_.reset();
    backendProblemDialog_ = std::make_unique<Gtk::MessageDialog>(
        window, problem.title, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_CLOSE, false);
    backendProblemDialog_->set_secondary_text(problem.text);
    // The dialog is dropped in a later main-loop task, because doing it here would destroy the
    // object whose signal is still being emitted.
    backendProblemDialog_->signal_response().connect(
        [this](int) { platform::MainActor::post([this] { backendProblemDialog_.reset(); }); });
    backendProblemDialog_->show();
    log_.write({{"event", "backend-problem-shown"}});
}

// The order of the steps matters. The settled configuration comes first, then the browser
// environment, the appearance and the back-end client, which the service root's builders use, then
// the root itself. What follows takes services from the root: the command channel before the
// conversations that need its replies, the updater before the menus that read whether it can
// check, and the delegate last. GTK emits startup before the first command line or activation, so
// both handlers find delegate_ set.
void Application::started() {
    settleBackend();
    webViewOptions_ = std::make_shared<WebViewOptions>();
    webViewOptions_->timers = &timers_;
    webViewOptions_->locationProvider = locationProvider_.get();
    webViewOptions_->locationConsent = &locationConsent_;
    // The Develop menu's condition.
    webViewOptions_->developerTools = [this] {
        // Worked out whenever the option is asked for, so it follows sign-in and sign-out. Until
        // the service root is made the answer is false.
        const auto* authentication = environment_ ? environment_->authenticationManager.get() : nullptr;
        return authentication &&
               menuStateFor(authentication->user.get(), authentication->isInternalUser()).internal;
    };
    browserEnvironment_ = std::make_shared<BrowserEnvironment>();
    browserEnvironment_->timers = &timers_;
    browserEnvironment_->loadTimeout = webViewOptions_->loadTimeout;
    browserEnvironment_->makeWebView = [this] { return makeWebView(); };
    browserEnvironment_->pageTreeText = writePageTreeText;
    browserEnvironment_->recordAgentPerform = [] {
        auto& settings = AppEnvironment::shared().agentSettings;
        return settings && settings->recordAgentPerform();
    };
    appearance_ = std::make_unique<GtkAppearance>();
    // The kit's named colours (@kv_…) that every view's style sheet refers to; without them those
    // colours resolve to nothing and backgrounds such as the find bar's are transparent.
    installKitStyle(*appearance_);

    makeBackendClient();
    environment_ = &AppEnvironment::shared(environmentParts());
    browserEnvironment_->clipRecorder = environment_->clipRecorder;
    wireBrowsing(*browserEnvironment_, *webViewOptions_, options_.configuration, environment_->windowManager);
    // Fields typed into pages become memos of this list, and memo-opened pages are filled from it.
    webViewOptions_->memos = environment_->memoManager.get();
    // Tasks on the whole desktop, from the command channel and the testing panel.
    desktopTasks_ = std::make_unique<DesktopTaskRunner>(DesktopTaskRunnerParts{
        .openDesktop = [environment = browserEnvironment_] { return openDesktopOnce(environment); }});
    // Each tab's conversation, and the path a typed message takes to it and to the agents.
    commandChannel_ = std::make_unique<ShellCommandChannel>(ShellCommandChannelParts{
        .connection = g_application_get_dbus_connection(G_APPLICATION(gobj())),
        .secrets = options_.secrets,
        .keyFile = defaultChannelKeyFile(),
        .windows = &environment_->windowManager,
        .settings = environment_->agentSettings.get(),
        .runDesktopTask =
            [this](DesktopTask task, DesktopTaskDone done) {
                desktopTasks_->run(std::move(task), std::move(done));
            },
    });
    // The channel has to exist by now, since its replies are handed to the conversations, but it
    // does not listen until the delegate's launch asks it to.
    browserEnvironment_->makeConversation = ShellConversation::factory(
        ShellConversation::services(commandChannel_->replies(), KevoltaServer::shared(), *languageServer_));
    // Each tab's query field narrows the saved actions the side panel lists.
    browserEnvironment_->matchActions = [bookmarks = environment_->bookmarkManager.get()](
                                            const std::string& query) { bookmarks->matchActions(query); };
    // The session agents that run a tab's tasks, and the desktop they act on once the first starts.
    auto sessions = makeShellAgentSessions(
        *environment_, *languageServer_,
        [environment = browserEnvironment_](AgentDesktop desktop) {
            useAgentDesktop(*environment, std::move(desktop));
        },
        [this](const std::string& message, const std::string& result) {
            // The end of a session is logged from a main-loop task with copies of both texts, so
            // the write happens on the main thread whichever thread reports it.
            platform::MainActor::post([this, message, result] {
                log_.write({{"event", "session-ended"}, {"message", message}, {"result", result}});
            });
        });
    // Replays and the vision-only agent open the same desktop before they act.
    const std::function<bool()> openDesktop = [weak = std::weak_ptr<BrowserSessions>(sessions)] {
        // The pointer is weak, so this opener does not keep the sessions alive; once they are gone
        // it answers false. It has to be made before sessions is moved into the send path below,
        // which leaves that variable empty.
        auto alive = weak.lock();
        return alive && alive->openDesktop();
    };
    // The sessions are nested: saved actions outside, the vision-only agent inside them, the
    // shell's own sessions innermost. Each wrapper takes over the pointer it is given, so the send
    // path holds the whole chain through the outermost one.
    browserEnvironment_->sendPath = makeShellSendPath(
        {.sessions = savedActionSessions(visionAgentSessions(std::move(sessions), openDesktop), openDesktop),
         .agentSettings = environment_->agentSettings.get(),
         .authentication = environment_->authenticationManager.get(),
         // A remote back end plans itself; the local one plans with the user's model.
         .modelConfiguration = localBackend_ ? &options_.configuration : nullptr});

    // The outcome of an update check goes to the desktop's notifications (and the event log).
    if (auto packaged = PackageKitUpdater::create({.report = [this](const std::string& outcome) {
            log_.write({{"event", "update-check"}, {"outcome", outcome}});
            auto notification = Gio::Notification::create("Updates");
            notification->set_body(outcome);
            send_notification("update-check", notification);
        }}))
        updater_ = std::move(packaged);
    else
        updater_ = std::make_unique<DisabledUpdater>();

    // The actions have to come first: rebuildMenus looks them up by name to enable or disable
    // them. They are made once, while the menus are rebuilt whenever the user changes.
    installActions();
    rebuildMenus();
    auto& authentication = *environment_->authenticationManager;
    connections_.push_back(
        authentication.user.changed().connect([this](const std::optional<KevoltaUser>&) { rebuildMenus(); }));
    connections_.push_back(
        authentication.signal_signedOut().connect([this] { environment_->windowManager.closeEveryTab(); }));
    connections_.push_back(updater_->canCheckForUpdates.changed().connect([this](bool can) {
        if (auto action =
                Glib::RefPtr<Gio::SimpleAction>::cast_dynamic(lookup_action(menu_actions::checkForUpdates)))
            action->set_enabled(can);
    }));
    observations_.push_back(
        NotificationCenter::shared().addObserver(checkForUpdatesNotification, [this](const auto&) {
            // Only window content answers: with no window open nothing starts.
            if (!windows_.empty())
                updater_->checkForUpdates();
        }));
    // The setting says disabled and the window asks for movable, hence the negation: true in the
    // setting stops the window from being moved by its background. A change reaches the topmost
    // window; a new window reads the setting in openWindow.
    const auto applyWindowDrag = [this](bool disabled) {
        const auto topmost = environment_->windowManager.topmostWindow();
        for (const auto& window : windows_)
            if (window->platformWindow() == topmost)
                window->setMovableByBackground(!disabled);
    };
    applyWindowDrag(environment_->globalVariables->disableWindowDrag.get());
    connections_.push_back(
        environment_->globalVariables->disableWindowDrag.changed().connect(applyWindowDrag));

    delegate_ = std::make_unique<AppDelegate>(LaunchServices{
        .post = [](std::function<void()> task) { platform::MainActor::post(std::move(task)); },
        .restoreSession =
            [&authentication](std::function<void(std::optional<std::string>)> done) {
                // authentication refers to the manager itself, so capturing it by reference stays
                // valid after started has returned. The user is read once the restore has
                // finished, and an absent user is passed on as none, with which the launch loads
                // no saved actions.
                authentication.restoreSession([&authentication, done = std::move(done)] {
                    const auto& user = authentication.user.get();
                    done(user ? std::optional<std::string>(user->id) : std::nullopt);
                });
            },
        .loadBookmarks =
            [bookmarks = environment_->bookmarkManager.get()](const std::string& userId,
                                                              std::function<void(bool)> done) {
                bookmarks->startLoadingBookmarks(userId, std::move(done));
            },
        .initializeServer = [] { KevoltaServer::shared().startInitializeServer(); },
        .hasWindows = [this] { return !get_windows().empty(); },
        .hasVisibleWindows = [this] { return hasVisibleWindows(); },
        .openMainWindow = [this] { environment_->windowManager.openMainWindow(); },
        .frontCurrentWindow =
            [this] {
                if (auto window = environment_->windowManager.topmostWindow())
                    window->makeKeyAndOrderFront();
            },
        .sendQuery =
            [this](const std::string& query) { afterEngineStart([this, query] { sendQuery(query); }); },
        .openInNewTab = [this](const std::string& url) { openInNewTab(url); },
        .listenForCommands =
            [this] {
                // A channel that cannot listen is logged as an error, and the launch goes on
                // without it.
                if (auto listening = commandChannel_->listen(); !listening)
                    Logger::error("the external command channel is not available: " + listening.error());
            },
        .out = &std::cout,
    });
}

// Called in the running instance for its own arguments and for those of later launches; the result
// becomes the exit status of the process that sent them. The strings are copied into the vector
// before the array is freed.
int Application::commandLine(const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine) {
    int argc = 0;
    char** argv = commandLine->get_arguments(argc);
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    // On the first launch the delegate gets the whole list for its query, and the addresses are
    // passed to open separately. A later launch leaves both to the delegate's commandLine.
    if (!launched_) {
        launched_ = true;
        // The launch's tasks run after this returns: the application stays until they have run
        // (and their window holds it).
        hold();
        delegate_->applicationDidFinishLaunching(arguments);
        const auto urls = addressesFromCommandLine(arguments);
        if (!urls.empty())
            delegate_->open(urls);
        // Tasks run in the order they were posted, so the release comes after the launch's own.
        // With two addresses the queue is task L, task W, the query, the two addresses and then
        // this one; by then the window from task W keeps the application running.
        platform::MainActor::post([this] { release(); });
    } else {
        log_.write({{"event", "forwarded"}, {"arguments", arguments}});
        delegate_->commandLine(arguments);
    }
    return 0;
}

// Makes, registers and presents a main window, which windows_ owns. The window calls the hooks
// later, so they capture this and no locals. The returned reference stays good when windows_
// grows, because the vector holds pointers.
MainWindow& Application::openWindow() {
    MainWindow::Hooks hooks{
        .contentShown =
            [this] {
                // Logged once in a run, for the first window to show its content. It reads
                // windows_.front(), so the hook must not fire before a window has been added to
                // windows_.
                if (!readyLogged_) {
                    readyLogged_ = true;
                    const auto& window = *windows_.front();
                    log_.write(
                        {{"event", "ready"}, {"width", window.get_width()}, {"height", window.get_height()}});
                    heapTrim_.workEnded();
                }
            },
        .closed = [this] { windowClosed(); },
        .makeContent = [this](MainWindow& window) -> std::unique_ptr<Gtk::Widget> {
            // webContext is passed as a function, so handing over the services does not make the
            // web context ahead of the engine.
            return std::make_unique<WindowContent>(
                window, window.variables(),
                WindowContentServices{
                    .environment = *environment_,
                    .appearance = *appearance_,
                    .timers = timers_,
                    .configuration = options_.configuration,
                    .settings = *options_.settings,
                    .secrets = *options_.secrets,
                    .webContext = [this] { return webContext(); },
                    .checkForUpdates = [] { NotificationCenter::shared().post(checkForUpdatesNotification); },
                    .openAgentDesktop = [environment =
                                             browserEnvironment_] { return openDesktopOnce(environment); },
                    .runDesktopTask =
                        [this](DesktopTask task, DesktopTaskDone done) {
                            desktopTasks_->run(std::move(task), std::move(done));
                        },
                    .sessionSecrets = options_.sessionSecrets});
        },
    };
    windows_.push_back(
        std::make_unique<MainWindow>(environment_->windowManager, makeWindowVariables(), hooks));
    MainWindow& window = *windows_.back();
    connections_.push_back(window.variables()->fullContentModeChanged().connect([this](bool on) {
        log_.write({{"event", "full-content-mode"}, {"on", on}});
    }));
    connections_.push_back(window.variables()->sidebarFractionChanged().connect([this](double fraction) {
        log_.write({{"event", "sidebar-fraction"}, {"value", fraction}});
    }));
    add_window(window);
    window.setMovableByBackground(!environment_->globalVariables->disableWindowDrag.get());
    window.present();
    // Two triggers are armed here, the draw and the timer; startEngine disarms both and ignores a
    // second call. A second window opened while the first still waits for its frame finds the
    // connection in place and adds none.
    if (!engineStarted_ && !firstFrame_.connected()) {
        // The engine starts once the window has drawn a frame with its content (or after three seconds
        // if it never draws).
        firstFrame_ = window.signal_draw().connect(
            [this, &window](const Cairo::RefPtr<Cairo::Context>&) {
                // The handler runs after the window's own drawing and returns false, so the draw
                // event goes on to others. A frame drawn before the content is ready is let pass
                // and the connection stays. The engine is started from a posted task, which lets
                // this draw finish first.
                if (window.windowReady()) {
                    firstFrame_.disconnect();
                    log_.write({{"event", "first-frame"}});
                    platform::MainActor::post([this] { startEngine(); });
                }
                return false;
            },
            true);
        firstFrameFallback_ = timers_.start(std::chrono::seconds(3), [this] { startEngine(); });
    }
    showBackendProblem(window);
    log_.write({{"event", "window-opened"}, {"count", windows_.size()}});
    return window;
}

WebKitWebContext* Application::webContext() {
    // Made here, in the one instance that shows pages: a later launch only hands over its arguments.
    if (!webContext_) {
        // The view options get a plain pointer as well, so the views made from them share this one
        // context; webContext_ keeps the ownership.
        webContext_ = makeBrowserWebContext(options_.webProcessLimit, BrowserDataFolders::standard());
        webViewOptions_->webContext = webContext_.get();
        log_.write({{"event", "web-context-made"}});
    }
    return webContext_.get();
}

// Does its work once, whichever of the draw and the timer comes first. engineStarted_ is set
// before any view is made, so a tab opened or a task handed in meanwhile is served directly and
// does not join a list that has already been taken.
void Application::startEngine() {
    if (engineStarted_)
        return;
    engineStarted_ = true;
    log_.write({{"event", "engine-starting"}});
    firstFrame_.disconnect();
    timers_.cancel(firstFrameFallback_);
    // The views with an address to load first: their pages are what the user waits for.
    auto views = std::move(deferredViews_);
    deferredViews_.clear();
    // For blank A, loading B, blank C, loading D the order becomes B, D, A, C: the partition is
    // stable, so both groups keep their own order. A reference whose view is gone counts as having
    // no load and is skipped in the loop below.
    std::stable_partition(views.begin(), views.end(), [](const std::weak_ptr<DeferredWebView>& weak) {
        const auto view = weak.lock();
        return view && view->hasPendingLoad();
    });
    for (const auto& weak : views)
        if (auto view = weak.lock())
            view->make();
    // The tasks run last, in the order they came, when the waiting views have been made. The list
    // is moved out before it is walked, so a task that calls back into this class cannot change
    // the vector being iterated.
    auto tasks = std::move(afterEngineStart_);
    afterEngineStart_.clear();
    for (auto& task : tasks)
        task();
    log_.write({{"event", "engine-started"}});
}

// Runs task at once when the engine is up, else keeps it for startEngine. The delegate's queries
// go this way. An address needs no such wait: its tab gets a deferred view, which holds the load
// until the engine view is made.
void Application::afterEngineStart(std::function<void()> task) {
    if (engineStarted_)
        task();
    else
        afterEngineStart_.push_back(std::move(task));
}

// Goes by visibility and not by the length of windows_, so a closed window that is still in the
// list does not keep the program running.
void Application::windowClosed() {
    if (!hasVisibleWindows())
        quit();
}

// Looks at the main windows alone. The development settings window is not in windows_, so it does
// not stop the program from quitting, whereas the delegate's hasWindows asks GTK for the
// application's windows and counts it too.
bool Application::hasVisibleWindows() const {
    for (const auto& window : windows_)
        if (window->get_visible())
            return true;
    return false;
}

// Makes one action for each item of the fullest menu bar, shown or not; rebuildMenus then enables
// those that apply. The callbacks use commands_, which is set only after the loop. That works
// because they run when an action is activated, not when it is made.
void Application::installActions() {
    for (const MenuItemModel& item : allMenuItems()) {
        const std::string name = item.action;
        add_action(CallbackMenuItem::create(name, [this, name] { commands_->run(name); }));
    }
    commands_ = std::make_unique<MenuCommands>(MenuServices{
        .currentWindowVariables = [this] { return environment_->windowManager.currentWindowVariables(); },
        .isInternalUser = [this] { return environment_->authenticationManager->isInternalUser(); },
        .agentSettings = environment_->agentSettings.get(),
        .voice = environment_->voice.get(),
        .checkForUpdates = [this] { updater_->checkForUpdates(); },
        .quit = [this] { quit(); },
        .openDevelopSettings = [this] { openDevelopSettings(); },
        .showAccessDenied = [this] { showAccessDenied(); },
    });
    connections_.push_back(environment_->agentSettings->isTestMode.changed().connect([this](bool on) {
        log_.write({{"event", "test-mode"}, {"on", on}});
    }));
}

// Refills the menu bar for the current user and then brings actions and shortcuts in line with it.
// The first half collects in present the names of the actions on a menu; the second walks the full
// list and switches off whatever is not among them.
void Application::rebuildMenus() {
    const auto& authentication = *environment_->authenticationManager;
    const MenuState state = menuStateFor(authentication.user.get(), authentication.isInternalUser());
    const auto menus = menuBarFor(state);
    std::set<std::string> present;
    // One menu model for the whole run, refilled in place: a window takes the application's menu
    // bar model once, when it is made, so a model set later would never reach an open window.
    if (!menuBar_) {
        menuBar_ = Gio::Menu::create();
        set_menubar(menuBar_);
    }
    auto& bar = menuBar_;
    bar->remove_all();
    for (const MenuModel& model : menus) {
        auto menu = Gio::Menu::create();
        for (const MenuItemModel& item : model.items) {
            // The prefix names the application's action group, which a menu needs; the action
            // itself is registered and looked up without it.
            menu->append(item.label, "app." + item.action);
            present.insert(item.action);
        }
        bar->append_submenu(model.title, menu);
    }
    // A hidden item gets an empty accelerator list, which removes the shortcut it had before, and
    // its action is disabled. The update item has one more condition: while the updater cannot
    // check, it stays on the menu but disabled.
    for (const MenuItemModel& item : allMenuItems()) {
        const bool shown = present.contains(item.action);
        std::vector<Glib::ustring> accelerators;
        if (shown && !item.accelerator.empty())
            accelerators.push_back(item.accelerator);
        set_accels_for_action("app." + item.action, accelerators);
        if (auto action = Glib::RefPtr<Gio::SimpleAction>::cast_dynamic(lookup_action(item.action)))
            action->set_enabled(shown && (item.action != menu_actions::checkForUpdates ||
                                          updater_->canCheckForUpdates.get()));
    }
    log_.write({{"event", "menus"}, {"signedIn", state.signedIn}, {"internal", state.internal}});
}

// Keeps to one settings window: a request while it exists brings it to the front.
void Application::openDevelopSettings() {
    if (developSettings_) {
        developSettings_->present();
        log_.write({{"event", "develop-settings-presented"}});
        return;
    }
    developSettings_ = std::make_unique<Gtk::Window>();
    developSettings_->set_title("Development Settings");
    auto* view = Gtk::make_managed<DevelopSettingsView>(
        DevelopSettingsServices{.userDefaults = *options_.settings,
                                .agentSettings = *environment_->agentSettings,
                                .globalVariables = *environment_->globalVariables});
    developSettings_->add(*view);
    // The reset waits for a later task, so the window is not destroyed inside its own hide signal.
    // After that, the next request builds a new one.
    developSettings_->signal_hide().connect(
        [this] { platform::MainActor::post([this] { developSettings_.reset(); }); });
    add_window(*developSettings_);
    developSettings_->show_all();
    developSettings_->present();
    log_.write({{"event", "develop-settings-opened"}});
}

// Without a configured support address the text gets the plain word "support". The dialog is
// attached to the topmost window if that is one of windows_, and stands on its own otherwise.
void Application::showAccessDenied() {
    const std::string support = options_.configuration.setting("app.supportEmail").value_or("support");
    Gtk::MessageDialog dialog("Access Denied", false, Gtk::MESSAGE_WARNING, Gtk::BUTTONS_OK, true);
    dialog.set_secondary_text(accessDeniedText(support));
    if (auto topmost = environment_->windowManager.topmostWindow())
        for (const auto& window : windows_)
            if (window->platformWindow() == topmost)
                dialog.set_transient_for(*window);
    // Blocks in a nested main loop until the dialog is answered, so other events are still handled
    // while it is open. That is why the dialog can live on the stack, unlike the back-end
    // problem's dialog.
    dialog.run();
}

// Works on the tab selected when it runs, not when the query was handed in, since the query may
// have waited for the engine. The tab leaves its blank state before the message goes out, and the
// log line is written when sendMessage calls back.
void Application::sendQuery(const std::string& query) {
    const auto browser = environment_->windowManager.currentWindowVariables()->browser.get();
    const BrowserTabPtr tab = browser->selectedBrowserTabUnwrapped.get();
    tab->isBlankTab.set(false);
    tab->sendMessage(query, std::nullopt, [this, query] {
        log_.write({{"event", "query-sent"}, {"query", query}});
    });
}

void Application::openInNewTab(const std::string& url) {
    // Fetched once, so the new tab and the change to the chat below go to the same window.
    const auto variables = environment_->windowManager.currentWindowVariables();
    const auto browser = variables->browser.get();
    browser->createTab({.request = url});
    // An address handed to the browser is to be seen: the page, not the chat over it. Set after the
    // tab is selected, which may bring the new-tab page on screen and with it the full chat.
    variables->setShowFullChat(false);
    log_.write({{"event", "tab-opened"}, {"url", url}, {"tabs", browser->browserTabs.get().size()}});
}

} // namespace kv::app
