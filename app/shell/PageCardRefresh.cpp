/*
 * Merges chat changes and a repeating check into one pending picture timer, which on firing asks
 * the tab for a new screenshot if the tab still exists.
 */
#include "app/shell/PageCardRefresh.h"

namespace kv::app {

PageCardRefresh::PageCardRefresh(const BrowserTabPtr& tab, const std::shared_ptr<ActionManager>& conversation,
                                 TimerSource& timers)
    : tab_(tab), timers_(timers) {
    if (conversation)
        chat_ = conversation->debugOutputChanged().connect([this](const auto&) { changed(); });
    checkPage();
}

PageCardRefresh::~PageCardRefresh() {
    // The chat handler and both timer callbacks capture this, so all three are ended before the
    // members go.
    chat_.disconnect();
    timers_.cancel(picture_);
    timers_.cancel(check_);
}

void PageCardRefresh::changed() {
    if (picture_ != 0)
        return; // the picture asked for shows this change too
    picture_ = timers_.start(pictureDelay, [this] {
        picture_ = 0;
        if (auto tab = tab_.lock())
            tab->refreshScreenshot();
    });
}

void PageCardRefresh::checkPage() {
    check_ = timers_.start(pageCheckInterval, [this] {
        changed();
        checkPage();
    });
}

} // namespace kv::app
