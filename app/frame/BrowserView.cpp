/*
 * Stacks the selected tab's page, the new-page layer, a loading bar, the find bar and an error
 * panel, and keeps them in step with that tab. Selecting a tab drops the old tab's subscriptions,
 * gives the find logic a new page and calls refresh(), which chooses between page and new-page
 * layer and stores the choice in pageShown_. The search, loading and error handlers consult that
 * flag, so a covered page shows neither find bar nor error. Typed text goes to find_, whose
 * changed signal comes back through updateFindBar().
 */
#include "app/frame/BrowserView.h"

#include "app/frame/FrameRules.h"
#include "app/frame/FrameStyle.h"
#include "app/frame/WebViewFindPage.h"
#include "app/ui/SymbolIcons.h"

#include <glibmm/main.h>

namespace kv::app {

namespace {

KevoltaButton::Options findButton(const char* symbol, const char* name, std::function<void()> action) {
    KevoltaButton::Options options;
    options.style = KevoltaButton::Style::ghost;
    options.size = KevoltaButton::Size::small;
    options.systemImageName = symbol;
    options.tip = name;
    options.action = std::move(action);
    return options;
}

TabFacts factsOf(const BrowserTab& tab) {
    return {tab.isBlankTab.get(), tab.url.get().has_value()};
}

} // namespace

// The browser must not be null, since the fade takes its timers from it during initialisation.
// newPage is put into a container below, so it must come without a parent.
BrowserView::BrowserView(std::shared_ptr<Browser> browser, std::shared_ptr<WindowVariables> windowVariables,
                         platform::Settings& settings, Gtk::Widget& newPage)
    : browser_(std::move(browser)), windowVariables_(std::move(windowVariables)), pageArea_(browser_),
      newPage_(newPage), loadingBar_({0.089, 0.399, 0.656, 1}, {0.149, 0.22, 0.371, 1}, 0, 1, 0),
      loadingFade_(*browser_->environment().timers, loadingBarFade, 0,
                   [this](double opacity) { loadingBar_.set_opacity(opacity); }),
      previous_(findButton("chevron.up", "Previous match", [this] { find_.previous(); })),
      next_(findButton("chevron.down", "Next match", [this] { find_.next(); })),
      close_(findButton("xmark", "Close find bar", [this] {
          // Closing only clears the tab's flag; the subscription to searchVisible then hides the
          // bar, so the tab stays the one source of that state.
          if (tab_)
              tab_->searchVisible.set(false);
      })) {
    installFrameStyle();
    get_style_context()->add_class("kv-page-frame");
    set_name("Page area");

    pageWidget_ = Glib::wrap(pageArea_.widget());
    pageWidget_->set_hexpand(true);
    pageWidget_->set_vexpand(true);
    add(*pageWidget_);

    newPageLayer_.get_style_context()->add_class("kv-window-background");
    newPageLayer_.add(newPage_);
    // Overlays added later are drawn above earlier ones, so the call order matters: new-page
    // layer, loading bar, find bar, error panel.
    add_overlay(newPageLayer_);

    loadingBar_.set_size_request(-1, loadingBarHeight);
    loadingBar_.set_valign(Gtk::ALIGN_START);
    add_overlay(loadingBar_);
    // Lets clicks on the strip under the bar reach what lies below it.
    set_overlay_pass_through(loadingBar_, true);

    magnifier_.set_from_icon_name(
        std::string(iconNameForSymbol("magnifyingglass").value_or("system-search-symbolic")),
        Gtk::ICON_SIZE_MENU);
    magnifier_.set_pixel_size(14);
    magnifier_.set_margin_start(2);
    magnifier_.set_margin_end(2);
    findField_.set_placeholder_text("Search..");
    findField_.set_hexpand(true);
    findField_.get_accessible()->set_name("Find in page");
    counter_.get_style_context()->add_class("kv-find-counter");
    counter_.get_accessible()->set_name("Matches");
    chevrons_.pack_start(previous_, Gtk::PACK_SHRINK);
    chevrons_.pack_start(next_, Gtk::PACK_SHRINK);
    findBar_.get_style_context()->add_class("kv-find-bar");
    findBar_.pack_start(magnifier_, Gtk::PACK_SHRINK);
    findBar_.pack_start(findField_, Gtk::PACK_EXPAND_WIDGET);
    findBar_.pack_start(counter_, Gtk::PACK_SHRINK);
    findBar_.pack_start(chevrons_, Gtk::PACK_SHRINK);
    findBar_.pack_start(close_, Gtk::PACK_SHRINK);
    findBar_.set_size_request(findBarWidth, -1);
    findBar_.set_halign(Gtk::ALIGN_START);
    findBar_.set_valign(Gtk::ALIGN_START);
    findBar_.set_margin_top(findBarInset);
    findBar_.set_margin_start(findBarInset);
    findBar_.show_all();
    // The children are shown once above; from here a show_all() on the window or this view can no
    // longer reveal a closed find bar. The error panel gets the same treatment.
    findBar_.set_no_show_all(true);
    add_overlay(findBar_);

    errorPanel_.get_style_context()->add_class("kv-error-panel");
    errorText_.set_line_wrap(true);
    errorText_.set_justify(Gtk::JUSTIFY_CENTER);
    errorPanel_.add(errorText_);
    errorPanel_.show_all();
    errorPanel_.set_no_show_all(true);
    add_overlay(errorPanel_);

    findField_.signal_changed().connect([this] {
        // Text written by updateFindBar() also emits this signal and must not be sent back as if
        // the user had typed it.
        if (!updatingField_)
            find_.setSearchText(findField_.get_text());
    });
    findField_.signal_activate().connect([this] { find_.next(); });
    findField_.signal_focus_out_event().connect([this](GdkEventFocus*) {
        find_.setSearchFocused(false);
        return false;
    });
    connections_.push_back(find_.changed().connect([this] { updateFindBar(); }));
    connections_.push_back(browser_->selectedBrowserTabUnwrapped.changed().connect(
        [this](const BrowserTabPtr& tab) { selectedTabChanged(tab); }));
    showFullChatObservation_ = settings.observe(std::string(WindowVariables::showFullChatKey),
                                                [this](const std::optional<nlohmann::json>&) { refresh(); });
    // Comes last, when the widgets and subscriptions exist. With no previous tab, the comparison
    // of old and new values is skipped.
    selectedTabChanged(browser_->selectedBrowserTabUnwrapped.get());
}

// The observer, the timer and the connections all call back into this view, so each is released
// before the members go.
BrowserView::~BrowserView() {
    showFullChatObservation_.reset();
    browser_->environment().timers->cancel(hideProgress_);
    for (auto& connection : tabConnections_)
        connection.disconnect();
    for (auto& connection : connections_)
        connection.disconnect();
}

std::string BrowserView::counterText() const {
    // A hidden counter keeps its last text, since updateFindBar() writes it only when there is a
    // count; visibility therefore decides.
    return counter_.get_visible() ? counter_.get_text().raw() : "";
}

void BrowserView::selectedTabChanged(const BrowserTabPtr& tab) {
    for (auto& connection : tabConnections_)
        connection.disconnect();
    tabConnections_.clear();
    // This copy keeps the old tab alive until its values have been compared with the new tab's at
    // the end.
    const BrowserTabPtr previous = tab_;
    tab_ = tab;
    if (!tab_) {
        find_.setPage(nullptr);
        refresh();
        return;
    }
    find_.setPage(std::make_shared<WebViewFindPage>(tab_->sharedWebView()));
    tabConnections_.push_back(tab_->searchVisible.changed().connect([this](const bool& v) {
        // While the new-page layer covers the page the change is not acted on; refresh() reads
        // searchVisible again when the page comes back.
        if (pageShown_)
            searchVisibleChanged(v);
    }));
    tabConnections_.push_back(tab_->isLoading.changed().connect([this](const bool& v) {
        if (pageShown_)
            loadingChanged(v);
    }));
    tabConnections_.push_back(
        tab_->loadingProgress.changed().connect([this](const double& p) { loadingBar_.setProgress(p); }));
    tabConnections_.push_back(tab_->error.changed().connect([this](const auto&) { errorChanged(); }));
    tabConnections_.push_back(tab_->isBlankTab.changed().connect([this](const bool&) { refresh(); }));
    tabConnections_.push_back(tab_->url.changed().connect([this](const auto&) { refresh(); }));
    loadingBar_.setProgress(tab_->loadingProgress.get());
    refresh();
    // A new tab whose values differ from the old one's counts as a change of them.
    if (pageShown_ && previous) {
        // Moving from a tab with an open search to one without reports false; two tabs that agree
        // report nothing, so the find logic is left undisturbed.
        if (previous->searchVisible.get() != tab_->searchVisible.get())
            searchVisibleChanged(tab_->searchVisible.get());
        if (previous->isLoading.get() != tab_->isLoading.get())
            loadingChanged(tab_->isLoading.get());
    }
}

void BrowserView::refresh() {
    // Set before the calls below, because errorChanged() reads pageShown_ to decide whether an
    // error may show.
    const bool shown = tab_ && pageIsShown(windowVariables_->showFullChat(), factsOf(*tab_));
    pageShown_ = shown;
    auto style = get_style_context();
    if (shown)
        style->remove_class("outlined");
    else
        style->add_class("outlined");
    newPageLayer_.set_visible(!shown);
    if (!shown)
        newPageLayer_.show_all();
    loadingBar_.set_visible(shown);
    showFindBar(shown && tab_ && tab_->searchVisible.get());
    errorChanged();
    updateFindBar();
}

void BrowserView::searchVisibleChanged(bool visible) {
    showFindBar(visible && pageShown_);
    find_.searchVisibleChanged(visible);
}

// The bar floats at the page's top-left corner; the page moves down below it while it is open, so
// that the bar never hides the page's first lines.
void BrowserView::showFindBar(bool shown) {
    findBar_.set_visible(shown);
    int top = 0;
    if (shown) {
        int minimum = 0;
        int natural = 0;
        findBar_.get_preferred_height(minimum, natural);
        // The inset counts above and below the bar: with an inset of 8 and a natural height of 36,
        // say, the page would move down by 52.
        top = findBarInset + natural + findBarInset;
    }
    if (pageWidget_->get_margin_top() != top)
        pageWidget_->set_margin_top(top);
}

void BrowserView::loadingChanged(bool loading) {
    TimerSource& timers = *browser_->environment().timers;
    // A load that starts within the delay cancels the pending hide, so the bar stays up between
    // two quick loads; a second finish starts the delay afresh.
    timers.cancel(hideProgress_);
    hideProgress_ = 0;
    if (loading) {
        showProgressBar_ = true;
        loadingFade_.fadeTo(1);
        return;
    }
    // Cancelled by the view when it goes, so that a view gone before it fires is not touched.
    hideProgress_ = timers.start(std::chrono::milliseconds(progressHideDelayMs), [this] {
        // The timer has fired, so its id is forgotten before anything else could try to cancel it.
        hideProgress_ = 0;
        showProgressBar_ = false;
        loadingFade_.fadeTo(0);
    });
}

void BrowserView::errorChanged() {
    const bool failed = pageShown_ && tab_ && tab_->error.get().has_value();
    if (failed)
        errorText_.set_text(tab_->error.get()->localizedDescription());
    errorPanel_.set_visible(failed);
}

void BrowserView::updateFindBar() {
    // Writing only on a difference leaves the cursor alone while the user types, when field and
    // find logic already agree.
    if (find_.searchText() != findField_.get_text().raw()) {
        updatingField_ = true;
        findField_.set_text(find_.searchText());
        updatingField_ = false;
    }
    const auto counter = find_.counterText();
    // No count means no matches to step through, so the counter and the chevrons come and go
    // together.
    counter_.set_visible(counter.has_value());
    chevrons_.set_visible(counter.has_value());
    if (counter)
        counter_.set_text(*counter);
    close_.set_visible(!find_.searchText().empty());
    // Focus is taken only when the field lacks it, because grabbing it again can select the whole
    // text and the next key would replace it.
    if (find_.searchFocused() && findBar_.get_visible() && !findField_.has_focus())
        findField_.grab_focus();
}

} // namespace kv::app
