/*
 * Assembles the content of one window and wires its views to the application's services. The
 * constructor prepares the message, chat, notice and quick-settings services first, then builds
 * the MainContentView, which asks back through makeSlot for the view that belongs in a frame slot.
 * Views borrow these services by reference or raw pointer, so the WindowContent has to outlive
 * them, and the destructor takes things down in a deliberate order. Callbacks that may run late
 * hold weak pointers or a liveness flag instead of relying on the window still being there.
 * Conversations are found from browser tabs through ShellConversation, so the chat, input, batch
 * and testing views agree on which one a tab has.
 */
#include "app/shell/WindowContent.h"

#include "app/account/views/BrowserMemoBrowsing.h"
#include "app/account/views/MemoView.h"
#include "app/account/views/ServerPicker.h"
#include "app/account/views/SettingsView.h"
#include "app/account/views/UserIconView.h"
#include "app/agents/saved_actions/RatingPost.h"
#include "app/chat/BrowserChatTab.h"
#include "app/chat/HUDView.h"
#include "app/chat/MainInputFieldView.h"
#include "app/chat/MainInputView.h"
#include "app/chat/MessageView.h"
#include "app/control/controllers/AccessibilitySettings.h"
#include "app/conversation/ConversationTab.h"
#include "app/devtools/batch/BatchTestView.h"
#include "app/devtools/testing/TestingView.h"
#include "app/frame/BookmarksView.h"
#include "app/gates/AccessibilityAllow.h"
#include "app/gates/AgeConfirmView.h"
#include "app/gates/OnboardingContainerView.h"
#include "app/gates/WaitlistView.h"
#include "app/navigation/BrowserTabsView.h"
#include "app/navigation/QuickJumpView.h"
#include "app/navigation/TabCards.h"
#include "app/navigation/URLView.h"
#include "app/services/BackgroundActorImplementation.h"
#include "app/services/Logger.h"
#include "app/services/NotificationCenter.h"
#include "app/services/auth/AdminSettingReaders.h"
#include "app/services/auth/InternalUserProvider.h"
#include "app/services/auth/KevoltaUser.h"
#include "app/services/server/AppVersion.h"
#include "app/services/server/KevoltaServer.h"
#include "app/shell/AppEnvironment.h"
#include "app/shell/PageCardRefresh.h"
#include "app/shell/ShellConversation.h"
#include "app/shell/ShellNewPageActions.h"
#include "app/shell/ShellTabFace.h"
#include "app/ui/TooltipOverlay.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/MainActor.h"

#include <glib.h>

#include <any>

namespace kv::app {

namespace {

// A slot's view together with what it borrows and nothing else keeps: they go with the view.
class SlotHolder : public Gtk::Box {
public:
    SlotHolder() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {}
    // Takes ownership and returns a reference to the same object. The reference is taken before
    // the pointer is moved and stays valid, because only ownership moves, not the object. Storing
    // it as shared_ptr<void> still runs the destructor of T, so unrelated types can share one
    // list.
    template <class T> T& keep(std::unique_ptr<T> object) {
        T& kept = *object;
        kept_.push_back(std::shared_ptr<T>(std::move(object)));
        return kept;
    }
    // Only places the view and lets it fill the height; it takes no ownership, so callers pass
    // something they have already given to keep().
    void hold(Gtk::Widget& view) {
        view.set_vexpand(true);
        pack_start(view, Gtk::PACK_EXPAND_WIDGET);
        show_all();
    }

private:
    // As a member of the derived class this is destroyed before the Gtk::Box base, so a kept view
    // is deleted while the box it was packed in still exists.
    std::vector<std::shared_ptr<void>> kept_;
};

} // namespace

// Links of the chat open in this window's selected tab.
class WindowContent::Links final : public SelectedTabLinks {
public:
    // Held weakly, so a link handler that outlives the window's state neither keeps that state
    // alive nor reaches into it.
    explicit Links(std::weak_ptr<WindowVariables> variables) : variables_(std::move(variables)) {}
    // Looks the selected tab up at the moment of the click, so a link follows the current
    // selection and not the tab its message came from. Without window state, browser or selected
    // tab the link is ignored. The duration argument is not used.
    void openInSelectedTab(const std::string& url, std::chrono::seconds) override {
        auto variables = variables_.lock();
        const auto browser = variables ? variables->browser.get() : nullptr;
        const auto tab = browser ? browser->selectedBrowserTabUnwrapped.get() : nullptr;
        if (!tab)
            return;
        // Comes before the load request, so that the drop concerns what earlier loads left pending
        // and not the page asked for next.
        tab->dropPendingDidFinish();
        tab->loadURLString(url);
    }

private:
    std::weak_ptr<WindowVariables> variables_;
};

// Spoken replies through the application's voice model: its switch, its playbacks, and their ends,
// told on a later main-loop turn so that a row has the playback it started before it hears the end.
class WindowContent::Voice final : public VoiceOutput {
public:
    // A null model is allowed: enabled then keeps its initial value, speak() returns 0 and
    // stopPlayback() does nothing.
    explicit Voice(VoiceModel* model) : model_(model) {
        if (!model_)
            return;
        // The current value is copied by hand because the connection below reports later changes
        // only.
        enabled.set(model_->enabled.get());
        connections_.push_back(model_->enabled.changed().connect([this](bool on) { enabled.set(on); }));
        connections_.push_back(model_->playbackEnded.connect([this](platform::PlaybackId playback) {
            // The posted task can run after this object is gone. It carries a weak pointer to
            // alive_, which expires with the object, and touches this only if that pointer still
            // locks.
            platform::MainActor::post([alive = std::weak_ptr(alive_), this, playback] {
                if (alive.lock())
                    playbackEnded.emit(playback);
            });
        }));
    }
    // The model belongs to the application environment and not to this object, so its signals have
    // to be cut here; otherwise they would call into a destroyed Voice. Tasks already posted are
    // covered by alive_ instead.
    ~Voice() override {
        for (auto& connection : connections_)
            connection.disconnect();
    }
    std::uint64_t speak(const std::string& text) override { return model_ ? model_->speak(text) : 0; }
    void stopPlayback() override {
        if (model_)
            model_->stopPlayback();
    }

private:
    VoiceModel* model_;
    std::vector<sigc::connection> connections_;
    // Only its lifetime matters, not the bool inside: the object holds the single lasting
    // reference, and posted tasks hold weak ones.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// links_ and voice_ are made from the members variables_ and services_, as the parameters have
// been moved from by then. Members are initialized in declaration order, so the class must declare
// those two ahead of links_ and voice_.
WindowContent::WindowContent(Gtk::Window& window, std::shared_ptr<WindowVariables> variables,
                             WindowContentServices services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), window_(window), variables_(std::move(variables)),
      services_(std::move(services)), links_(std::make_unique<Links>(variables_)),
      voice_(std::make_unique<Voice>(services_.environment.voice.get())) {
    AppEnvironment& environment = services_.environment;
    AuthenticationManager* authentication = environment.authenticationManager.get();

    // Made before chat_, which takes a reference to it. The signed-in address is a callback and
    // not a stored string, so a sign-in or sign-out during the window's life shows at the next
    // call.
    messages_ = std::make_unique<MessageViewServices>(MessageViewServices{
        .timers = services_.timers,
        .appearance = services_.appearance,
        .links = *links_,
        .voice = *voice_,
        .signedInEmail = [authentication]() -> std::optional<std::string> {
            if (!authentication || !authentication->user.get())
                return std::nullopt;
            return authentication->user.get()->email;
        },
        .internalUserEmails = internalUserEmails(services_.configuration),
        .settings = &services_.settings,
        .writeClipboard = {},
        .highlight = chatCodeHighlighter(),
    });

    std::weak_ptr<WindowVariables> weakVariables = variables_;
    chat_ = std::make_unique<ChatServices>(ChatServices{
        .messages = *messages_,
        .snapshots = *environment.snapshotManager,
        .authentication = authentication,
        .openAccessibilitySettings = [] { openAccessibilitySettings(); },
        .checkForUpdates = services_.checkForUpdates,
        .openModelSettings = [this] { openSettings(SettingsSection::model); },
        .selectTabInTopmostWindow =
            [&environment](const std::shared_ptr<ConversationTab>& subTab) {
                // The conversation's action manager serves as the identity here: the first browser
                // tab of the topmost window whose conversation is that same manager is selected.
                // When no tab matches, the selection stays as it is.
                const auto manager = subTab ? subTab->actionManager() : nullptr;
                const auto browser = environment.windowManager.currentWindowVariables()->browser.get();
                if (!manager || !browser)
                    return;
                for (const auto& tab : browser->browserTabs.get())
                    if (ShellConversation::conversationOf(*tab) == manager) {
                        browser->selectTab(tab);
                        return;
                    }
            },
        .selectedTab = [this]() -> ChatTabPtr {
            const auto browser = this->browser();
            return chatTab(browser ? browser->selectedBrowserTabUnwrapped.get() : nullptr);
        },
        .showSummary =
            [weakVariables](const std::string& html) {
                // Replaces the page of whichever tab is selected when the summary arrives. The
                // weak pointer turns a summary that comes after the window's state has gone into a
                // no-op.
                auto variables = weakVariables.lock();
                const auto browser = variables ? variables->browser.get() : nullptr;
                if (const auto tab = browser ? browser->selectedBrowserTabUnwrapped.get() : nullptr)
                    tab->webView().loadHtml(html);
            },
        .recordingFile = [recorder = environment.clipRecorder]() -> std::optional<std::string> {
            const auto movie = recorder ? recorder->lastRecording() : std::nullopt;
            return movie ? std::optional<std::string>(movie->string()) : std::nullopt;
        },
        .tabFavicon = [](const ConversationTab& face) -> std::optional<std::string> {
            // Only a ShellTabFace can lead back to a browser tab. Another kind of face, or one
            // whose tab is gone, yields no icon.
            const auto* shell = dynamic_cast<const ShellTabFace*>(&face);
            const auto tab = shell ? shell->tab() : nullptr;
            return tab ? tab->faviconUrl.get() : std::nullopt;
        },
        .downloadsFolder = {},
    });

    GlobalVariables* globals = environment.globalVariables.get();
    AgentSettings* agentSettings = environment.agentSettings.get();
    // The notices pull their facts through these callbacks whenever they are evaluated, and the
    // connections below merely announce that something moved. A new fact therefore needs both a
    // callback and a connection that calls notices_.changed().
    notices_.signedIn = [authentication] { return authentication && authentication->user.get().has_value(); };
    // Without global variables the answer is true, so a missing source does not look like missing
    // access.
    notices_.hasAccessibilityAccess = [globals] { return !globals || globals->hasAccessibilityAccess.get(); };
    notices_.currentVersion = [] { return currentAppVersion(); };
    notices_.latestVersion = [agentSettings] {
        return agentSettings ? agentSettings->latestVersion.get() : "";
    };
    if (authentication)
        connections_.push_back(
            authentication->user.changed().connect([this](const auto&) { notices_.changed(); }));
    if (globals)
        connections_.push_back(
            globals->hasAccessibilityAccess.changed().connect([this](const bool&) { notices_.changed(); }));
    if (agentSettings)
        connections_.push_back(agentSettings->latestVersion.changed().connect(
            [this](const std::string&) { notices_.changed(); }));

    // Without an account session quickSettings_ stays null. makeSlot relies on that: the userIcon
    // slot is then empty and the main input gets no badge.
    if (environment.accountSession())
        quickSettings_ = std::make_unique<QuickSettingsServices>(
            environment.quickSettingsServices({.appearance = services_.appearance,
                                               .server = KevoltaServer::shared(),
                                               .serverOptions = serverOptions(services_.configuration)}));
    if (quickSettings_)
        // Called on the turn after the popover's click, when the window may be gone.
        quickSettings_->openSettings = [this, alive = alive_](SettingsSection section) {
            // alive is a copy of the shared pointer, so the flag can still be read after this
            // object is destroyed. The destructor sets it to false first, and only a true flag
            // permits the use of this.
            if (*alive)
                openSettings(section);
        };

    // Sets the starting value by hand; the observation that follows covers later changes of the
    // setting.
    followShowFullChat();
    showFullChatObservation_ =
        services_.settings.observe(std::string(WindowVariables::showFullChatKey),
                                   [this](const std::optional<nlohmann::json>&) { followShowFullChat(); });

    // Comes after chat_, notices_, quickSettings_ and showFullChat_ because its slot callback,
    // makeSlot, reads them. Move one of those below this point and a slot requested early would be
    // built from something not yet set up.
    main_ = std::make_unique<MainContentView>(
        FrameContext{browser(), variables_, services_.settings, agentSettings->isTestMode,
                     globals->disableWindowDrag,
                     [this](FrameSlot slot, const BrowserTabPtr& tab) { return makeSlot(slot, tab); },
                     shellNewPageActions(), &services_.appearance},
        MainContentServices{*globals, *authentication, *environment.snapshotManager,
                            environment.themeService.get()});
    // The window's tooltip bubble lies over everything the window shows.
    tooltipRoot_.add(*main_);
    tooltips_ =
        std::make_unique<TooltipOverlay>(tooltipRoot_, TooltipController::shared(), &services_.appearance);
    pack_start(tooltipRoot_, Gtk::PACK_EXPAND_WIDGET);
    tooltipRoot_.show();
    main_->show();

    shortcuts_ = std::make_unique<ShortcutsMonitor>(window.gobj(), browser());
    shortcuts_->startMonitoring();
}

// Clears the flag first so that a late quick-settings click does nothing, then ends the shortcuts,
// the observation and the signal connections, whose sources could otherwise call into an object
// half taken apart.
WindowContent::~WindowContent() {
    *alive_ = false;
    shortcuts_.reset();
    showFullChatObservation_.reset();
    for (auto& connection : connections_)
        connection.disconnect();
    // The views go before the services they borrow.
    tooltips_.reset();
    // The bin holds main_ without owning it, so it is detached here before main_.reset() deletes
    // it.
    tooltipRoot_.remove();
    main_.reset();
}

std::shared_ptr<Browser> WindowContent::browser() const {
    return variables_->browser.get();
}

// Makes a new wrapper at every call, so two calls for one tab give different pointers. Compare
// conversations through the action manager, not through the ChatTabPtr. A null tab gives null.
ChatTabPtr WindowContent::chatTab(const BrowserTabPtr& tab) const {
    if (!tab)
        return nullptr;
    return std::make_shared<BrowserChatTab>(
        tab, [](const BrowserTab& of) { return ShellConversation::conversationOf(of); });
}

// Silently does nothing without an account session or global variables, since the sheet takes both
// by reference. The chat's model settings and the quick settings both end up here.
void WindowContent::openSettings(SettingsSection section) {
    auto* account = services_.environment.accountSession();
    auto* globals = services_.environment.globalVariables.get();
    if (!account || !globals)
        return;
    presentSettingsSheet(window_,
                         SettingsSheetServices{.account = *account,
                                               .globals = *globals,
                                               .model = {.settings = services_.settings,
                                                         .secrets = services_.secrets,
                                                         .configuration = services_.configuration,
                                                         .session = services_.sessionSecrets}},
                         section);
}

// Reads the value through variables_ and ignores the one the observer passes, so the rule for an
// unset or odd setting stays in WindowVariables alone.
void WindowContent::followShowFullChat() {
    showFullChat_.set(variables_->showFullChat());
}

// Shared by the main input and the quick-jump field, so both behave alike. When there is no
// bookmark manager, the window's own bestMatch_ stands in for the manager's.
MainInputFieldServices WindowContent::inputServices() {
    std::weak_ptr<WindowVariables> weakVariables = variables_;
    return MainInputFieldServices{
        .bestMatch = services_.environment.bookmarkManager ? services_.environment.bookmarkManager->bestMatch
                                                           : bestMatch_,
        .speech = *services_.environment.speechRecognizer,
        .timers = services_.timers,
        .post = [](std::function<void()> task) { platform::MainActor::post(std::move(task)); },
        .showChat =
            [weakVariables] {
                if (auto variables = weakVariables.lock())
                    variables->activeView.set(WindowVariables::View::chat);
            },
        .log = [](const std::string& line) { Logger::debug(line); },
    };
}

// Builds a new view at each call and hands its ownership to the caller. Null means that the slot
// has nothing to show, for example because it needs a tab or an account session that is absent, so
// callers must accept it.
std::unique_ptr<Gtk::Widget> WindowContent::makeSlot(FrameSlot slot, const BrowserTabPtr& tab) {
    // Read once as a plain bool for the view about to be built; switching test mode later does not
    // reach that view through this value.
    const bool testMode =
        services_.environment.agentSettings && services_.environment.agentSettings->isTestMode.get();
    switch (slot) {
    case FrameSlot::urlView:
        return std::make_unique<URLView>(browser(), *variables_, services_.appearance,
                                         [configuration = services_.configuration] {
                                             // The configuration is copied into the callback,
                                             // while the search engine is worked out from it at
                                             // each call.
                                             return SearchEngine::fromConfiguration(configuration);
                                         });
    case FrameSlot::browserTabs:
        return std::make_unique<BrowserTabsView>(browser());
    case FrameSlot::agentChat: {
        const auto chat = chatTab(tab);
        if (!chat)
            return nullptr;
        // The wrapper and its conversation are passed separately, but both come from the same tab.
        return std::make_unique<AgentChatView>(*chat_, notices_, chat, chat->actionManager());
    }
    case FrameSlot::mainInput: {
        const auto chat = chatTab(tab);
        if (!chat)
            return nullptr;
        // The account badge beside the input, owned by the input's row once packed there.
        Gtk::Widget* badge = quickSettings_ ? Gtk::make_managed<UserIconView>(*quickSettings_) : nullptr;
        return std::make_unique<MainInputView>(chat, inputServices(), services_.appearance, showFullChat_,
                                               badge, testMode);
    }
    case FrameSlot::memo:
        return memoView(tab);
    case FrameSlot::userIcon:
        if (!quickSettings_)
            return nullptr;
        return std::make_unique<UserIconView>(*quickSettings_);
    case FrameSlot::pageCard: {
        if (!tab)
            return nullptr;
        auto holder = std::make_unique<SlotHolder>();
        // Not a widget, so nothing would own it once this call returns; the holder keeps it for as
        // long as the card exists.
        holder->keep(std::make_unique<PageCardRefresh>(tab, ShellConversation::conversationOf(*tab),
                                                       services_.timers));
        // The frame's own holder answers a click (it toggles the full chat); the card does nothing.
        holder->pack_start(holder->keep(std::make_unique<TabsOverviewTabView>(browser(), tab, false, [] {})),
                           Gtk::PACK_SHRINK);
        // The card is packed directly with PACK_SHRINK and not through hold(), which would stretch
        // it to the full height. That also skips hold()'s show_all(), hence this call.
        holder->show_all();
        return holder;
    }
    case FrameSlot::quickJump:
        return quickJump(tab);
    case FrameSlot::miniTabsOverview:
        if (!tab)
            return nullptr;
        return std::make_unique<MiniTabsOverviewView>(browser(), tab, false);
    case FrameSlot::hud:
        return std::make_unique<HUDView>(*chat_);
    case FrameSlot::bookmarks:
        return bookmarksView(tab);
    case FrameSlot::onboarding:
        return std::make_unique<OnboardingContainerView>(OnboardingServices{
            .globalVariables = *services_.environment.globalVariables,
            .authenticationManager = *services_.environment.authenticationManager,
            .appearance = services_.appearance,
            .allowAccessibility =
                [globals = services_.environment.globalVariables.get()] {
                    // Captures the globals pointer and not this, so the callback does not depend
                    // on the window content still existing when it is called.
                    allowAccessibility({}, [globals] { globals->refreshAccessibilityAccess(); });
                },
            .sessionSecrets = services_.sessionSecrets});
    case FrameSlot::waitlist:
        return std::make_unique<WaitlistView>();
    case FrameSlot::ageConfirm: {
        auto pages = WebSitePages::toShow(services_.configuration);
        // Only logged: the view is still built, with null pages.
        if (!pages)
            Logger::warn("The site's pages cannot be shown: no usable", WebSitePages::hostKey);
        return std::make_unique<AgeConfirmView>(*services_.environment.authenticationManager,
                                                std::move(pages), services_.webContext,
                                                services_.sessionSecrets);
    }
    case FrameSlot::testing:
        return testingView(tab);
    case FrameSlot::batchTest:
        return batchTestView(tab);
    }
    // Reached only for a value outside the cases above. As the switch has no default label, a
    // compiler's switch warning can point out a slot added to the enum but not handled here.
    return nullptr;
}

// Checks what it dereferences before building the services, so a missing tab, settings, globals or
// authentication manager leaves the slot empty.
std::unique_ptr<Gtk::Widget> WindowContent::testingView(const BrowserTabPtr& tab) {
    AppEnvironment& environment = services_.environment;
    if (!tab || !environment.agentSettings || !environment.globalVariables ||
        !environment.authenticationManager)
        return nullptr;
    GlobalVariables* globals = environment.globalVariables.get();
    return std::make_unique<TestingView>(TestingServices{
        .browser = browser(),
        .windowVariables = variables_,
        .tab = tab,
        .agentSettings = *environment.agentSettings,
        .globals = *globals,
        .authentication = *environment.authenticationManager,
        .settings = services_.settings,
        .server = KevoltaServer::shared(),
        .configuration = services_.configuration,
        .timers = services_.timers,
        // A test's run gets a thread of its own at once, as agent runs do.
        .startTask =
            [](std::string label, TestingTask work) {
                // Logged before the start because the work is moved away in the next statement.
                Logger::debug("Testing panel: starting", label);
                BackgroundActorImplementation::shared().start(std::move(work));
            },
        .modelKey =
            [globals](std::string_view provider) {
                // A provider without a key gives an empty string; looking it up with find() also
                // avoids adding an entry to the map.
                const auto key = globals->modelKeyMap.find(provider);
                return key == globals->modelKeyMap.end() ? std::string() : key->second;
            },
        .desktopFolder = []() -> std::optional<std::filesystem::path> {
            // GLib returns null when no desktop folder is set up, which becomes nullopt. The
            // string belongs to GLib, so it is copied into a path and not freed.
            const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
            return folder ? std::optional<std::filesystem::path>(folder) : std::nullopt;
        },
        .messageView = [this](const DebugOutputItem& item) -> std::unique_ptr<Gtk::Widget> {
            return std::make_unique<MessageView>(*chat_, item, [](const std::string&) {});
        },
        .conversationOf = [](const BrowserTab& of) { return ShellConversation::conversationOf(of); },
        .openAgentDesktop = services_.openAgentDesktop,
        .runDesktopTask = services_.runDesktopTask,
    });
}

std::unique_ptr<Gtk::Widget> WindowContent::memoView(const BrowserTabPtr& tab) {
    if (!services_.environment.memoManager)
        return nullptr;
    auto holder = std::make_unique<SlotHolder>();
    // Built as a chain: the services borrow the browsing object and the view borrows the services.
    // Each link therefore goes into the holder before the next one is made from it.
    auto& browsing = holder->keep(std::make_unique<BrowserMemoBrowsing>(browser(), tab));
    auto& services = holder->keep(std::make_unique<MemoViewServices>(
        services_.environment.memoViewServices(browsing, services_.timers)));
    holder->hold(holder->keep(std::make_unique<MemoView>(services)));
    return holder;
}

std::unique_ptr<Gtk::Widget> WindowContent::batchTestView(const BrowserTabPtr& tab) {
    if (!tab || !services_.environment.agentSettings)
        return nullptr;
    auto holder = std::make_unique<SlotHolder>();
    // The view takes these services by reference, so they live in the holder beside it. Its
    // conversation views come from makeSlot's agentChat case for whichever tab it passes, which
    // ties them to this WindowContent as well.
    auto& services = holder->keep(std::make_unique<BatchTestServices>(BatchTestServices{
        .agentSettings = *services_.environment.agentSettings,
        .server = KevoltaServer::shared(),
        .conversationOf = [](const BrowserTab& of) { return ShellConversation::conversationOf(of); },
        .openAgentDesktop = services_.openAgentDesktop,
        .conversationView = [this](const BrowserTabPtr& of) { return makeSlot(FrameSlot::agentChat, of); },
    }));
    holder->hold(holder->keep(std::make_unique<BatchTestView>(services, tab)));
    return holder;
}

std::unique_ptr<Gtk::Widget> WindowContent::bookmarksView(const BrowserTabPtr& tab) {
    auto* bookmarks = services_.environment.bookmarkManager.get();
    if (!bookmarks || !tab)
        return nullptr;
    auto holder = std::make_unique<SlotHolder>();
    // The callbacks hold the tab and the window state weakly, so a bookmarks view left on screen
    // does not keep a closed tab alive.
    std::weak_ptr<BrowserTab> weakTab = tab;
    std::weak_ptr<WindowVariables> weakVariables = variables_;
    // Both buttons show the conversation that the replay or the new message fills.
    auto showChat = [weakTab, weakVariables] {
        // The two halves are independent: if the tab is gone the window still switches to the
        // chat, and if the window state is gone the tab still stops being blank.
        if (auto alive = weakTab.lock())
            alive->isBlankTab.set(false);
        if (auto variables = weakVariables.lock())
            variables->activeView.set(WindowVariables::View::chat);
    };
    BookmarksViewServices services;
    services.replay = [weakTab, showChat](const SavedAction& action) {
        // The replay is queued for a later main-loop turn, so showChat() below runs first: click,
        // chat shown, then the replay starts. The action is copied because the reference may not
        // last that long, and the tab is locked again because it may have closed in between.
        platform::MainActor::post([weakTab, action] {
            auto alive = weakTab.lock();
            // The send path and its sessions are both optional; without either, the chat is shown
            // but nothing is replayed.
            if (alive && alive->environment().sendPath && alive->environment().sendPath->sessions)
                alive->environment().sendPath->sessions->explainBestMatch(*alive, action);
        });
        showChat();
    };
    services.retry = [weakTab, showChat](const SavedAction& action) {
        // Follows the same order as replay, but sends the saved message as a new one, so only its
        // text is copied.
        platform::MainActor::post([weakTab, message = action.message] {
            if (auto alive = weakTab.lock())
                alive->sendMessage(message);
        });
        showChat();
    };
    // The server call goes through the background tasks and its result is dropped, so a rating
    // does not hold up the main loop or report back to the view.
    services.postRating = backgroundRatingPoster(
        [](const nlohmann::ordered_json& body) { (void)KevoltaServer::shared().postBookmarkReplay(body); },
        platform::backgroundTasks());
    // Evaluated at each call. Both conditions must hold, and a setting that was never stored
    // counts as false: an internal user with no stored value sees no code.
    services.showsCode = [] {
        return isInternalUserSignedIn() && userDefaultsBool("showBookmarkCode").value_or(false);
    };
    holder->hold(holder->keep(std::make_unique<BookmarksView>(*bookmarks, std::move(services))));
    return holder;
}

// Puts a task field into the view's own slot. The field is managed, so its container deletes it,
// and it needs its own show() because it is added after the view has been constructed.
std::unique_ptr<Gtk::Widget> WindowContent::quickJump(const BrowserTabPtr& tab) {
    if (!tab)
        return nullptr;
    auto view = std::make_unique<QuickJumpView>(browser(), tab, *variables_);
    const bool testMode =
        services_.environment.agentSettings && services_.environment.agentSettings->isTestMode.get();
    auto* field =
        Gtk::make_managed<MainInputFieldView>(chatTab(tab), inputServices(), services_.appearance, testMode);
    view->taskFieldSlot().pack_start(*field, Gtk::PACK_SHRINK);
    field->show();
    return view;
}

} // namespace kv::app
