#pragma once
// Keeps the sidebar's card of the shown page current while the card is on screen. The tab takes a
// new picture itself after every finished load and settled address; this takes one when the page
// changed without either: after the steps of an agent run (each changes the tab's chat) and, for
// what a page's own scripts change, every pageCheckInterval. A change asks for a picture
// pictureDelay later, and changes in between join it, so that pictures are never taken more often
// than that and the last change always gets one. Main thread only.

#include "app/browser/BrowserTab.h"
#include "app/conversation/ActionManager.h"
#include "app/ui/TimerSource.h"

#include <chrono>
#include <memory>

namespace kv::app {

class PageCardRefresh {
public:
    static constexpr std::chrono::milliseconds pictureDelay{1000};
    static constexpr std::chrono::milliseconds pageCheckInterval{3000};

    PageCardRefresh(const BrowserTabPtr& tab, const std::shared_ptr<ActionManager>& conversation,
                    TimerSource& timers);
    ~PageCardRefresh();
    PageCardRefresh(const PageCardRefresh&) = delete;
    PageCardRefresh& operator=(const PageCardRefresh&) = delete;

private:
    void changed();
    void checkPage();

    std::weak_ptr<BrowserTab> tab_;
    TimerSource& timers_;
    TimerSource::TimerId picture_ = 0;
    TimerSource::TimerId check_ = 0;
    sigc::connection chat_;
};

} // namespace kv::app
