#pragma once
// Refreshes the stored screenshots of a tab's children when their cards come on screen: one
// main-loop task reads the children once and queues one task per child. Every task holds its tab
// weakly, so a tab closed and released before its task runs is neither kept alive nor touched.
// Main thread only.

#include "app/browser/BrowserTab.h"

#include <functional>

namespace kv::app {

// Queues a task on the main loop.
using MainLoopPost = std::function<void(std::function<void()>)>;

// Posts to the default main context at idle priority.
MainLoopPost idleMainLoopPost();

void refreshChildScreenshots(const BrowserTabPtr& parent, const MainLoopPost& post);

} // namespace kv::app
