#pragma once
// Watches the web page this program draws at a point of the screen for the press the agent is about to
// send there (AgentEnvironment::watchPagePress). The agent's own script world listens on the page's
// window for the pointer's button going up, trusted input only, and answers when it hears it or when
// the time is up; the page's scripts can neither see that listener nor answer in its place.
//
// The listener is in place before the press reaches the page: the request to add it leaves for the
// page's process before this call returns, and the press, sent after, follows it to the same page.

#include "agent/Perception/PagePressWatch.h"
#include "platform/core/Geometry.h"

#include <chrono>
#include <functional>
#include <memory>

namespace kv::app {

// None when no drawn web view of this program is at `point`, or the main thread did not take the
// request within a moment. Worker thread only.
std::shared_ptr<agent::PagePressWatch> watchPagePressAt(platform::Point point,
                                                        std::chrono::milliseconds limit);

// What the program gives the agent's environment as its watchPagePress.
std::function<std::shared_ptr<agent::PagePressWatch>(platform::Point, std::chrono::milliseconds)>
pagePressWatcher();

} // namespace kv::app
