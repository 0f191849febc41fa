#pragma once
// What the batch-test panel takes from the window that shows it.

#include "app/browser/BrowserTab.h"

#include <functional>
#include <memory>

namespace Gtk {
class Widget;
}

namespace kv::app {

class ActionManager;
class AgentSettings;
class KevoltaServer;

struct BatchTestServices {
    // Both outlive every panel.
    AgentSettings& agentSettings;
    KevoltaServer& server;
    // The conversation model of a tab; none when it has none.
    std::function<std::shared_ptr<ActionManager>(const BrowserTab&)> conversationOf;
    // Opens the agents' desktop (the tabs' agent environment) unless it is open; blocks, worker
    // threads only. False when it cannot be opened.
    std::function<bool()> openAgentDesktop;
    // The chat of a tab as the window shows it, placed under the query after "Run"; may give none.
    std::function<std::unique_ptr<Gtk::Widget>(const BrowserTabPtr&)> conversationView;
};

} // namespace kv::app
