#pragma once
// What one browser window shows: the frame's MainContentView with every slot filled by the real
// views (address bar, tab list, quick-jump box and tab cards of the navigation; chat panel, task
// input and screenshot viewer of the chat; memo panel and account badge of the account; the
// batch-test panel of the developer tools), the services those views share in this window, and the
// window's keyboard shortcuts (Ctrl+F opens find in the page, Escape closes it). The account
// badge's quick settings and the chat's model notice open the settings sheet over the window.
//
// Made by the window once it is realised, after the composition root has made every service
// (sign-in manager, global variables, agent settings, snapshot manager). Main thread only.

#include "app/account/views/MemoViewServices.h"
#include "app/account/views/QuickSettingsServices.h"
#include "app/account/views/SettingsSection.h"
#include "app/agents/desktop/DesktopTaskRunner.h"
#include "app/browser/ShortcutsMonitor.h"
#include "app/chat/AgentChatView.h"
#include "app/chat/ChatServices.h"
#include "app/chat/MainInputFieldModel.h"
#include "app/conversation/views/MessageViewServices.h"
#include "app/frame/MainContentView.h"
#include "app/navigation/SearchEngine.h"
#include "app/window/WindowVariables.h"
#include "llm/Configuration.h"
#include "platform/secrets/SecretStore.h"
#include "platform/secrets/SessionSecretStore.h"
#include "platform/settings/Settings.h"

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <expected>
#include <memory>
#include <optional>

typedef struct _WebKitWebContext WebKitWebContext;

namespace kv::app {

class AppEnvironment;
class AppearanceSource;
class TimerSource;
class TooltipOverlay;

// What every window's content takes from the application.
struct WindowContentServices {
    AppEnvironment& environment;
    AppearanceSource& appearance;
    TimerSource& timers;
    const llm::Configuration& configuration;
    platform::Settings& settings;
    // Where the settings sheet keeps the model's key.
    platform::SecretStore& secrets;
    // The browser's web context (made on first use), for the pages the gates show.
    std::function<WebKitWebContext*()> webContext;
    // Asks the application to check for a newer version.
    std::function<void()> checkForUpdates;
    // Opens the agents' desktop unless it is open (blocks; work threads); false when it cannot.
    std::function<bool()> openAgentDesktop;
    // The testing panel's tasks on the whole desktop.
    std::function<void(DesktopTask, DesktopTaskDone)> runDesktopTask;
    // The secrets above, when they can be kept for this session only (no keyring runs).
    platform::SessionSecretStore* sessionSecrets = nullptr;
};

class WindowContent : public Gtk::Box {
public:
    WindowContent(Gtk::Window& window, std::shared_ptr<WindowVariables> variables,
                  WindowContentServices services);
    ~WindowContent() override;

    MainContentView& mainContent() { return *main_; }
    const ShortcutsMonitor& shortcuts() const { return *shortcuts_; }

    // The view of a frame slot for tab (none: the frame shows its placeholder).
    std::unique_ptr<Gtk::Widget> makeSlot(FrameSlot slot, const BrowserTabPtr& tab);

private:
    class Links;
    class Voice;

    std::shared_ptr<Browser> browser() const;
    ChatTabPtr chatTab(const BrowserTabPtr& tab) const;
    MainInputFieldServices inputServices();
    std::unique_ptr<Gtk::Widget> memoView(const BrowserTabPtr& tab);
    std::unique_ptr<Gtk::Widget> bookmarksView(const BrowserTabPtr& tab);
    std::unique_ptr<Gtk::Widget> batchTestView(const BrowserTabPtr& tab);
    std::unique_ptr<Gtk::Widget> quickJump(const BrowserTabPtr& tab);
    std::unique_ptr<Gtk::Widget> testingView(const BrowserTabPtr& tab);
    void followShowFullChat();
    // Presents the settings sheet over this window at section.
    void openSettings(SettingsSection section);

    Gtk::Window& window_;
    std::shared_ptr<WindowVariables> variables_;
    WindowContentServices services_;
    std::unique_ptr<Links> links_;
    std::unique_ptr<Voice> voice_;
    std::unique_ptr<MessageViewServices> messages_;
    std::unique_ptr<ChatServices> chat_;
    NoticeSources notices_;
    std::unique_ptr<QuickSettingsServices> quickSettings_;
    // The task input's saved action for a window made without the saved actions' manager: none.
    platform::Published<std::optional<SavedAction>> bestMatch_;
    // "showFullChat" of the settings file, as the task input follows it.
    platform::Published<bool> showFullChat_{true};
    platform::Settings::Observation showFullChatObservation_;
    Gtk::Overlay tooltipRoot_;
    std::unique_ptr<TooltipOverlay> tooltips_;
    std::unique_ptr<MainContentView> main_;
    std::unique_ptr<ShortcutsMonitor> shortcuts_;
    std::vector<sigc::connection> connections_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kv::app
