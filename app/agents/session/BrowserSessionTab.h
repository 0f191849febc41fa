#pragma once
// A browser tab as its session sees it: the run flag and agent task on the main thread, and the
// reports to an external controlling process through the conversation's tab.

#include "app/agents/session/SessionAgent.h"

#include <functional>
#include <memory>

namespace kv::app {

class ActionManager;
class BrowserTab;

struct BrowserSessionTabParts {
    std::weak_ptr<BrowserTab> tab;
    std::shared_ptr<ActionManager> manager;
    std::function<void()> logNetworkStatus;
};

std::shared_ptr<SessionTab> browserSessionTab(BrowserSessionTabParts parts);

} // namespace kv::app
