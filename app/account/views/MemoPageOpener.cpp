/*
 * Finds or opens the tab for a memo's page by comparing whole addresses, and can have it filled
 * after a delay.
 */
#include "app/account/views/MemoPageOpener.h"

namespace kv::app {

void MemoPageOpener::openPage(const Memo& memo) {
    if (!memo.url())
        return;
    const auto selected = browsing_.selectedTab();
    if (selected && selected->currentPageUrl() == memo.url())
        return;
    browsing_.openTab(*memo.url());
}

void MemoPageOpener::openAndFill(const Memo& memo) {
    if (!memo.url())
        return;
    auto target = browsing_.selectedTab();
    if (!target || target->currentPageUrl() != memo.url())
        target = browsing_.openTab(*memo.url());
    if (!target)
        return;
    target->setContinuousAutoFill(true);
    if (!memos_.memoForPage(target->currentPageUrl()))
        return;
    // The callback shares ownership of the tab, so the tab object still exists when the timer
    // fires.
    timers_.start(fillDelay, [target] { target->fillFromMatchingMemo(); });
}

} // namespace kv::app
