#pragma once
// What the memo panel's views use: the process's memo list, the window's tabs and the main loop's
// timers (for the fill that follows opening a page).

namespace kv::app {

class MemoBrowsing;
class MemoManager;
class TimerSource;

struct MemoViewServices {
    MemoManager& memoManager;
    MemoBrowsing& browsing;
    TimerSource& timers;
};

} // namespace kv::app
