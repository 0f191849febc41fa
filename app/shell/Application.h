#pragma once
// The application: one instance per session ("com.kevolta.KevoltaBrowser"). A later launch hands its
// arguments to the running instance: addresses open in new tabs, "--query" reaches the current
// window's selected tab, and a bare launch brings the window back. At start-up it makes the
// composition root (AppEnvironment), then the menus, then runs the launch sequence (AppDelegate).
//
// Closing the last visible window quits (there is no dock to reopen from), as does Ctrl+Q.
//
// Main thread only.

#include "app/agents/desktop/DesktopTaskRunner.h"
#include "app/browser/AgentSessions.h"
#include "app/browser/BrowserEnvironment.h"
#include "app/browser/LocationConsent.h"
#include "app/browser/WebProcessMemory.h"
#include "app/browser/WebViewOptions.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppEnvironment.h"
#include "app/shell/EventLog.h"
#include "app/shell/HeapTrim.h"
#include "app/shell/InstanceName.h"
#include "app/shell/LocationSetting.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuCommands.h"
#include "app/shell/PagePaintWatch.h"
#include "app/shell/ShellCommandChannel.h"
#include "app/shell/Updater.h"
#include "app/ui/Appearance.h"
#include "app/ui/TimerSource.h"
#include "llm/Configuration.h"
#include "platform/core/GObjectPtr.h"
#include "platform/location/LocationProvider.h"
#include "platform/secrets/SecretStore.h"
#include "platform/secrets/SessionSecretStore.h"
#include "platform/settings/Settings.h"

#include <gtkmm.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace kv::backend {
class LocalBackend;
}

namespace kv::app {

class DeferredWebView;
class KevoltaWebView;
class LanguageServer;
class WebContentIdentity;

class Application : public Gtk::Application {
public:
    static constexpr const char* applicationId = applicationName;

    struct Options {
        // The session-unique name: one for each profile (InstanceName.h).
        std::string id = applicationId;
        std::optional<std::string> logFile;
        llm::Configuration configuration;
        platform::Settings* settings = nullptr;
        platform::SecretStore* secrets = nullptr;
        // The same store, when it can keep secrets for this session only (no keyring runs).
        platform::SessionSecretStore* sessionSecrets = nullptr;
        // The limits of the web processes of every tab.
        WebProcessMemoryLimit webProcessLimit;
    };

    static Glib::RefPtr<Application> create(Options options);
    ~Application() override;

    EventLog& log() { return log_; }

protected:
    explicit Application(Options options);

private:
    // After GTK's own start-up, which every window needs.
    void started();
    // Starts the local back end unless a remote one is configured, and points every client at the
    // one chosen (DefaultBackend.h). First of all at start-up: the clients read the configuration.
    void settleBackend();
    // Tells the user in the window why the local back end did not start.
    void showBackendProblem(Gtk::Window& window);
    int commandLine(const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine);

    // The process's back-end client, asking the sign-in manager who is signed in, and the language
    // service over it.
    void makeBackendClient();
    // The send path's agents with saved-action replays in the tabs.
    std::shared_ptr<AgentSessions> savedActionSessions(std::shared_ptr<AgentSessions> agents,
                                                       std::function<bool()> openDesktop);
    // The send path's agents with the vision-only agent.
    std::shared_ptr<AgentSessions> visionAgentSessions(std::shared_ptr<AgentSessions> agents,
                                                       std::function<bool()> openDesktop);
    std::unique_ptr<AuthenticationManager> makeAuthenticationManager();
    // The composition root, also while it is being made.
    AppEnvironment& environment();
    AppEnvironment::Parts environmentParts();
    std::shared_ptr<WindowVariables> makeWindowVariables();
    MainWindow& openWindow();
    void windowClosed();
    // A tab's web view: until the first window has shown its first frame, one whose engine view is
    // made then (DeferredWebView.h), so that the window shows before the engine starts.
    std::shared_ptr<TabWebView> makeWebView();
    std::shared_ptr<KevoltaWebView> makeEngineView(std::shared_ptr<WebContentIdentity> identity);
    // Whether the view is the selected tab's of a window that shows its page (not the new-tab page
    // or the chat over it).
    bool isFrontPage(WebKitWebView* webView) const;
    // The browser's web context, made on first use.
    WebKitWebContext* webContext();
    // Once the first window has shown its first frame (or three seconds after it opened, if it never
    // draws): makes the views that waited for it and runs the tasks that did.
    void startEngine();
    // Runs task now once the engine has started, else then.
    void afterEngineStart(std::function<void()> task);
    void installActions();
    void rebuildMenus();
    void openDevelopSettings();
    void showAccessDenied();
    void sendQuery(const std::string& query);
    void openInNewTab(const std::string& url);
    bool hasVisibleWindows() const;

    Options options_;
    EventLog log_;
    // Tells the log when a loaded page is on screen; it outlives the views.
    PagePaintWatch paintWatch_{{.isFront = [this](WebKitWebView* view) { return isFrontPage(view); },
                                .painted =
                                    [this](const std::string& uri) {
                                        log_.write({{"event", "painted"}, {"uri", uri}});
                                    }}};
    // The in-process back end when no remote one is configured; it goes last, after every client.
    std::unique_ptr<backend::LocalBackend> localBackend_;
    // What the user is told of the back end in the first window: why it did not start, or what its
    // start mended (a broken file set aside); kept until the first window shows it.
    struct BackendProblem {
        std::string title;
        std::string text;
    };
    std::optional<BackendProblem> backendProblem_;
    std::unique_ptr<Gtk::MessageDialog> backendProblemDialog_;
    GLibTimers timers_;
    // Start-up and each page load free much of what they allocated: handed back once quiet.
    HeapTrim heapTrim_{timers_, trimProcessHeap};
    platform::GObjectPtr<WebKitWebContext> webContext_;
    bool engineStarted_ = false;
    std::vector<std::weak_ptr<DeferredWebView>> deferredViews_;
    std::vector<std::function<void()>> afterEngineStart_;
    sigc::connection firstFrame_;
    TimerSource::TimerId firstFrameFallback_ = 0;
    // Before the browser environment: its conversations and agents use it until they end.
    std::unique_ptr<LanguageServer> languageServer_;
    // Where pages' positions come from and which origins the user lets have them; before the web
    // views, which use them until they go.
    std::unique_ptr<platform::LocationProvider> locationProvider_ =
        makeLocationProvider(options_.configuration, applicationId);
    DialogLocationPrompt locationPrompt_;
    LocationConsent locationConsent_{locationPrompt_};
    std::shared_ptr<WebViewOptions> webViewOptions_;
    std::shared_ptr<BrowserEnvironment> browserEnvironment_;
    std::unique_ptr<GtkAppearance> appearance_;
    std::unique_ptr<Updater> updater_;
    AppEnvironment* environment_ = nullptr;
    // The sign-in manager for the back-end client's request threads; set once it is made.
    std::atomic<const AuthenticationManager*> signIn_{nullptr};
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<DesktopTaskRunner> desktopTasks_;
    std::unique_ptr<ShellCommandChannel> commandChannel_;
    std::unique_ptr<MenuCommands> commands_;
    std::vector<std::unique_ptr<MainWindow>> windows_;
    std::unique_ptr<Gtk::Window> developSettings_;
    Glib::RefPtr<Gio::Menu> menuBar_;
    bool launched_ = false;
    bool readyLogged_ = false;
    std::vector<sigc::connection> connections_;
    std::vector<NotificationCenter::Observation> observations_;
    std::vector<platform::Settings::Observation> settingObservations_;
};

} // namespace kv::app
