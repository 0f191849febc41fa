#pragma once
// The memo card's two ways to its page. Opening shows the memo's page: nothing when the selected
// tab shows exactly that address, else a new selected tab. Opening and filling takes the tab that
// shows the page (or a new one), switches its continuous autofill on, and when the memo list holds
// a memo for that page's origin (which need not be this memo) has the page bridge fill it 0.1 s
// later; from then on every finished load in that tab fills again.
// Main thread only.

#include "app/account/views/MemoBrowsing.h"
#include "app/services/memo/MemoManager.h"
#include "app/ui/TimerSource.h"

#include <chrono>

namespace kv::app {

class MemoPageOpener {
public:
    static constexpr std::chrono::milliseconds fillDelay{100};

    MemoPageOpener(MemoBrowsing& browsing, MemoManager& memos, TimerSource& timers)
        : browsing_(browsing), memos_(memos), timers_(timers) {}

    void openPage(const Memo& memo);
    void openAndFill(const Memo& memo);

private:
    MemoBrowsing& browsing_;
    MemoManager& memos_;
    TimerSource& timers_;
};

} // namespace kv::app
