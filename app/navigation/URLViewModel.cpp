/*
 * Keeps the bar's text and focus in step with the window and turns a submitted text into a page
 * load. Two chained subscriptions feed the text: the outer one follows which tab is selected, the
 * inner one that tab's address, and followSelectedTab replaces the inner one at each change of
 * selection. The focus links exist from construction, whereas the text follows nothing until start
 * is called.
 */
#include "app/navigation/URLViewModel.h"

#include "app/browser/URLLike.h"
#include "app/services/Logger.h"

namespace kv::app {

URLViewModel::URLViewModel(std::shared_ptr<Browser> browser, WindowVariables& windowVariables,
                           SearchEngineSource searchEngine)
    : browser_(std::move(browser)), windowVariables_(windowVariables),
      searchEngine_(std::move(searchEngine)) {
    windowFocus_ = windowVariables_.urlInputFieldFocused.changed().connect([this](bool wanted) {
        if (focused.get() != wanted)
            focused.set(wanted);
    });
    fieldFocus_ = focused.changed().connect([this](bool has) {
        if (windowVariables_.urlInputFieldFocused.get() != has)
            windowVariables_.urlInputFieldFocused.set(has);
    });
}

URLViewModel::~URLViewModel() {
    selection_.disconnect();
    address_.disconnect();
    windowFocus_.disconnect();
    fieldFocus_.disconnect();
}

// A repeated call replaces the selection subscription instead of adding a second. The current tab
// is then handled directly, because the signal reports later changes only.
void URLViewModel::start() {
    selection_.disconnect();
    selection_ = browser_->selectedBrowserTabUnwrapped.changed().connect(
        [this](const BrowserTabPtr& tab) { followSelectedTab(tab); });
    followSelectedTab(browser_->selectedBrowserTabUnwrapped.get());
}

void URLViewModel::followSelectedTab(const BrowserTabPtr& tab) {
    // Dropped before the null check, so that with no tab selected the former tab can't write its
    // address into the bar.
    address_.disconnect();
    if (!tab) {
        showAddress(std::nullopt);
        return;
    }
    address_ = tab->url.changed().connect(
        [this](const std::optional<std::string>& address) { showAddress(address); });
    showAddress(tab->url.get());
}

void URLViewModel::showAddress(const std::optional<std::string>& address) {
    url.set(address.value_or(""));
}

// Empty text is not URL-like, so it goes to the search engine as an empty query.
void URLViewModel::submit() {
    if (auto tab = browser_->selectedBrowserTabUnwrapped.get())
        tab->isBlankTab.set(false);
    const std::string text = url.get();
    std::optional<std::string> target;
    if (isURLLike(text))
        target = text;
    else if (const auto engine = searchEngine_(); engine)
        target = engine->searchURL(text);
    else {
        Logger::error("No web search engine: ", engine.error().text());
        problems_.emit(engine.error().text());
    }
    if (target)
        if (auto tab = browser_->selectedBrowserTabUnwrapped.get())
            tab->loadURLString(*target);
    // Reached on every path, also when nothing was loaded; the constructor's link passes the false
    // on to focused.
    windowVariables_.urlInputFieldFocused.set(false);
}

} // namespace kv::app
