/*
 * Turns each showing of the new-tab page into a plan from newPageOnScreen and carries it out
 * through the window variables and the injected actions. Suggestions come back later through a
 * callback, which reaches the page through a weak cell that the destructor clears. An action left
 * unset is skipped.
 */
#include "app/frame/NewPageModel.h"

#include "app/browser/Browser.h"
#include "app/frame/FrameRules.h"

namespace kv::app {

NewPageModel::NewPageModel(std::shared_ptr<Browser> browser, std::shared_ptr<WindowVariables> windowVariables,
                           NewPageActions actions)
    : browser_(std::move(browser)), windowVariables_(std::move(windowVariables)),
      actions_(std::move(actions)), self_(std::make_shared<NewPageModel*>(this)) {}

NewPageModel::~NewPageModel() {
    *self_ = nullptr;
}

void NewPageModel::cameOnScreen(const BrowserTabPtr& tab) {
    if (!tab)
        return;
    // A tab whose address is still pending counts as holding a page too.
    const bool hasUrl = tab->url.get() || tab->pendingUrl.get();
    const OnScreenPlan plan = newPageOnScreen({.isBlankTab = tab->isBlankTab.get(), .hasUrl = hasUrl},
                                              windowVariables_->activeView.get());
    if (plan.setShowFullChat)
        windowVariables_->setShowFullChat(true);
    if (plan.clearChat && actions_.clearChat)
        actions_.clearChat(tab);
    if (!plan.fetchRecommendations || !actions_.fetchRecommendations)
        return;
    std::weak_ptr<NewPageModel*> weak = self_;
    actions_.fetchRecommendations(browser_->selectedBrowserTabUnwrapped.get(),
                                  [weak](std::optional<std::string> text) {
                                      auto self = weak.lock();
                                      // The first two checks drop an answer that outlives the
                                      // page; an absent text leaves the earlier suggestions in
                                      // place.
                                      if (!self || !*self || !text)
                                          return;
                                      (*self)->recommendations.set(cleanSuggestions(*text));
                                  });
}

void NewPageModel::chooseSuggestion(const BrowserTabPtr& tab, const std::string& text) {
    if (!tab)
        return;
    // Set before the send, so the tab is already non-blank when the message goes out.
    tab->isBlankTab.set(false);
    if (actions_.sendMessage)
        actions_.sendMessage(tab, text);
}

} // namespace kv::app
