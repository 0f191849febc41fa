/*
 * Builds the sidebar's column of buttons, address slot and body, and keeps it in step with the
 * selected tab and the window's view state. Changes of the active view, the full-chat setting, and
 * the tab's address or blankness run refresh(), which works out the wanted body from current
 * values and calls rebuildBody() when that differs from what stands. Back and forward changes
 * touch the buttons alone. A new selection goes through selectedTabChanged(), which moves the
 * per-tab connections and empties body_ to force a rebuild. body_, pageCardShown_ and builtFor_
 * remember what was last built.
 */
#include "app/frame/SidebarView.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

namespace kv::app {

namespace {

using View = WindowVariables::View;

KevoltaButton::Options barButton(const char* symbol, NamedControl name, std::function<void()> action) {
    KevoltaButton::Options options;
    options.style = KevoltaButton::Style::ghost;
    options.size = KevoltaButton::Size::small;
    options.systemImageName = symbol;
    options.fixedName = name;
    options.action = std::move(action);
    return options;
}

} // namespace

// The context is kept by reference and must outlive the view. The button actions read tab_ at the
// click instead of capturing a tab, so they need no reconnecting when the selection changes.
SidebarView::SidebarView(FrameContext& context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), context_(context),
      collapse_(barButton("sidebar.left", NamedControl::toggleSidebar,
                          [this] { context_.windowVariables->setFullContentMode(true); })),
      back_(barButton("chevron.left", NamedControl::back,
                      [this] {
                          // Checked again at the click, as tab_ may be null and the button's
                          // sensitivity only mirrors the last signal.
                          if (tab_ && tab_->canGoBack.get())
                              tab_->goBack();
                      })),
      forward_(barButton("chevron.right", NamedControl::forward,
                         [this] {
                             if (tab_ && tab_->canGoForward.get())
                                 tab_->goForward();
                         })),
      reload_(barButton("arrow.clockwise", NamedControl::reload, [this] {
          if (tab_ && tab_->url.get())
              tab_->webView().reloadFromOrigin();
      })) {
    set_margin_end(6);
    set_margin_bottom(6);
    set_margin_start(5);

    // The window's own buttons sit at the leading end, as the window's title bar is hidden.
    topBar_.set_show_close_button(true);
    // Names before the colon go to the leading end; nothing follows it, so the trailing end gets
    // no window buttons.
    topBar_.set_decoration_layout("close,minimize,maximize:");
    topBar_.set_size_request(-1, 36);
    // Without this, a show_all() on the window would reveal the empty title box again.
    noTitle_.set_no_show_all(true);
    topBar_.set_custom_title(noTitle_);
    topBar_.pack_start(collapse_);
    // pack_end() fills from the trailing edge inwards, so this order reads back, forward, reload
    // from left to right.
    topBar_.pack_end(reload_);
    topBar_.pack_end(forward_);
    topBar_.pack_end(back_);
    topBarEvents_.add(topBar_);
    topBarEvents_.signal_button_press_event().connect([this](GdkEventButton* event) {
        // GDK sends the double-press event besides the ordinary presses; returning false passes
        // those on to other handlers.
        if (event->type != GDK_2BUTTON_PRESS || event->button != 1)
            return false;
        // Outside a window get_toplevel() gives some other widget, the cast yields null and the
        // click does nothing more.
        if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
            if (window->is_maximized())
                window->unmaximize();
            else
                window->maximize();
        }
        return true;
    });
    pack_start(topBarEvents_, Gtk::PACK_SHRINK);

    // Built once with the tab selected now; unlike the body, this slot is not rebuilt when the
    // selection changes.
    urlView_ =
        makeSlot(context_.slots, FrameSlot::urlView, context_.browser->selectedBrowserTabUnwrapped.get());
    content_.pack_start(*urlView_, Gtk::PACK_SHRINK);
    content_.pack_start(bodyHolder_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(content_, Gtk::PACK_EXPAND_WIDGET);

    connections_.push_back(context_.browser->selectedBrowserTabUnwrapped.changed().connect(
        [this](const BrowserTabPtr& tab) { selectedTabChanged(tab); }));
    connections_.push_back(
        context_.windowVariables->activeView.changed().connect([this](const View&) { refresh(); }));
    showFullChatObservation_ =
        context_.settings.observe(std::string(WindowVariables::showFullChatKey),
                                  [this](const std::optional<nlohmann::json>&) { refresh(); });
    // Runs last, when the holder is in place. body_ is still empty, so this first refresh builds a
    // body whatever the state is.
    selectedTabChanged(context_.browser->selectedBrowserTabUnwrapped.get());
}

// The handlers capture this, while the browser, settings and tab are held elsewhere too and may
// live on. A sigc::connection does not disconnect when destroyed, so each is cut by hand.
SidebarView::~SidebarView() {
    showFullChatObservation_.reset();
    for (auto& c : connections_)
        c.disconnect();
    for (auto& c : tabConnections_)
        c.disconnect();
}

// Takes a null tab as well: the old tab's connections are dropped, no new ones are made, and the
// body is built for no tab.
void SidebarView::selectedTabChanged(const BrowserTabPtr& tab) {
    for (auto& c : tabConnections_)
        c.disconnect();
    tabConnections_.clear();
    tab_ = tab;
    if (tab_) {
        auto refreshAll = [this] { refresh(); };
        // History changes can only alter the buttons; the address and blankness also decide the
        // body, so those two run the full refresh().
        tabConnections_.push_back(
            tab_->canGoBack.changed().connect([this](const bool&) { updateButtons(); }));
        tabConnections_.push_back(
            tab_->canGoForward.changed().connect([this](const bool&) { updateButtons(); }));
        tabConnections_.push_back(tab_->url.changed().connect([refreshAll](const auto&) { refreshAll(); }));
        tabConnections_.push_back(
            tab_->isBlankTab.changed().connect([refreshAll](const bool&) { refreshAll(); }));
    }
    body_.reset(); // the panels are the tab's: build them anew
    refresh();
}

void SidebarView::updateButtons() {
    back_.set_sensitive(tab_ && tab_->canGoBack.get());
    forward_.set_sensitive(tab_ && tab_->canGoForward.get());
    reload_.set_sensitive(tab_ && tab_->url.get().has_value());
}

// Safe to call on any change, since it recomputes everything from current state. For example,
// going from chat to bookmarks in the split body leaves the body kind the same, but active differs
// from builtFor_, so the panel is rebuilt.
void SidebarView::refresh() {
    updateButtons();
    const bool showFullChat = context_.windowVariables->showFullChat();
    const TabFacts facts = tab_ ? TabFacts{tab_->isBlankTab.get(), tab_->url.get().has_value()} : TabFacts{};
    const SidebarBody body = sidebarBody(context_.windowVariables->activeView.get(), showFullChat, facts);
    const bool card = body == SidebarBody::list && showsPageCard(showFullChat, facts);
    const View active = context_.windowVariables->activeView.get();
    // The chat pane's panel follows the active view; the other bodies do not show it.
    const bool panelChanged = body == SidebarBody::chatPane && active != builtFor_;
    // Keeps the standing widgets when nothing visible would change: going from one address to
    // another fires url, yet has_value() stays true and the body is left alone.
    if (body_ == body && card == pageCardShown_ && !panelChanged)
        return;
    // Set before rebuildBody(), which reads pageCardShown_ to decide whether to add the card.
    pageCardShown_ = card;
    builtFor_ = active;
    rebuildBody(body);
    if (card)
        cardShown();
}

// Replaces the holder's contents with new widgets for the given body. bodyWidgets_ owns them all,
// containers included, because packing a widget that is not managed passes no ownership.
void SidebarView::rebuildBody(SidebarBody body) {
    body_ = body;
    for (Gtk::Widget* child : bodyHolder_.get_children())
        bodyHolder_.remove(*child);
    // Old widgets may be running the handler that got us here: they go a turn later.
    auto old = std::make_shared<std::vector<std::unique_ptr<Gtk::Widget>>>(std::move(bodyWidgets_));
    // The empty slot exists to hold old: once the idle call has run, the slot is freed and the
    // last reference to the old widgets goes with it.
    Glib::signal_idle().connect_once([old] {});
    bodyWidgets_.clear();
    // Returns the widget itself, not the vector's element, so the reference stays good when later
    // calls make the vector grow.
    auto keep = [this](std::unique_ptr<Gtk::Widget> widget) -> Gtk::Widget& {
        bodyWidgets_.push_back(std::move(widget));
        return *bodyWidgets_.back();
    };
    auto tabs = [&]() -> Gtk::Widget& {
        return keep(makeSlot(context_.slots, FrameSlot::browserTabs, tab_));
    };

    if (body == SidebarBody::list) {
        Gtk::Widget& list = tabs();
        list.set_margin_bottom(10);
        bodyHolder_.pack_start(list, Gtk::PACK_EXPAND_WIDGET);
        if (pageCardShown_) {
            auto card = std::make_unique<Gtk::EventBox>();
            card->add(keep(makeSlot(context_.slots, FrameSlot::pageCard, tab_)));
            card->signal_button_release_event().connect([this](GdkEventButton* event) {
                // The setting's observer leads back to refresh(), which can replace this very card
                // while its handler is involved.
                if (event->button == 1)
                    context_.windowVariables->setShowFullChat(!context_.windowVariables->showFullChat());
                return true;
            });
            bodyHolder_.pack_start(keep(std::move(card)), Gtk::PACK_SHRINK);
        }
        // The row lets the badge keep its own width at the leading end; packed straight into the
        // vertical holder it would be given the full width.
        auto badgeRow = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
        Gtk::Widget& badge = keep(makeSlot(context_.slots, FrameSlot::userIcon, tab_));
        badge.set_margin_top(10);
        badge.set_margin_bottom(10);
        badgeRow->pack_start(badge, Gtk::PACK_SHRINK);
        bodyHolder_.pack_start(keep(std::move(badgeRow)), Gtk::PACK_SHRINK);
        bodyHolder_.show_all();
        return;
    }

    // The fraction lives in the sidebar, not in the split, so the divider keeps its place when the
    // split is rebuilt for another tab or panel.
    auto split = std::make_unique<VSplitView>(FractionBinding{[this] { return chatSplitFraction_.get(); },
                                                              [this](double f) { chatSplitFraction_.set(f); },
                                                              &chatSplitFraction_.changed()},
                                              minimumTopSize, &context_.disableWindowDrag);
    split->setFirst(tabs());
    auto bottom = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    bottom->set_margin_top(6);
    auto toolBar =
        std::make_unique<ToolsBarView>(context_.browser, context_.windowVariables, context_.isTestMode);
    toolBar->set_margin_bottom(12);
    bottom->pack_start(keep(std::move(toolBar)), Gtk::PACK_SHRINK);
    FrameSlot panel = FrameSlot::agentChat;
    bool withInput = true;
    // The two test bodies fix their panel and go without the chat input. In the chat pane the
    // active view picks the panel and the input stays: with bookmarks active, the bookmarks slot
    // stands above the input.
    if (body == SidebarBody::testingPanel) {
        panel = FrameSlot::testing;
        withInput = false;
    } else if (body == SidebarBody::batchTestPanel) {
        panel = FrameSlot::batchTest;
        withInput = false;
    } else {
        switch (context_.windowVariables->activeView.get()) {
        case View::chat:
            panel = FrameSlot::agentChat;
            break;
        case View::bookmark:
            panel = FrameSlot::bookmarks;
            break;
        case View::testing:
            panel = FrameSlot::testing;
            break;
        case View::memo:
            panel = FrameSlot::memo;
            break;
        case View::batchTesting:
            panel = FrameSlot::batchTest;
            break;
        }
    }
    Gtk::Widget& panelView = keep(makeSlot(context_.slots, panel, tab_));
    panelView.set_vexpand(true);
    bottom->pack_start(panelView, Gtk::PACK_EXPAND_WIDGET);
    if (withInput)
        bottom->pack_start(keep(makeSlot(context_.slots, FrameSlot::mainInput, tab_)), Gtk::PACK_SHRINK);
    split->setSecond(keep(std::move(bottom)));
    bodyHolder_.pack_start(keep(std::move(split)), Gtk::PACK_EXPAND_WIDGET);
    bodyHolder_.show_all();
}

// Waits for an idle turn, so the rebuild that called for the picture finishes first.
void SidebarView::cardShown() {
    // The card shows a fresh picture of the page; a tab closed before this runs is left alone.
    std::weak_ptr<BrowserTab> weak = tab_;
    Glib::signal_idle().connect_once([weak] {
        if (auto tab = weak.lock())
            tab->refreshScreenshot();
    });
}

} // namespace kv::app
