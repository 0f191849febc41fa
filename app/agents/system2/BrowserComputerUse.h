#pragma once
// The computer-use agent's access to a real tab: the page-load wait, the element numbering (the
// accessibility walk from the web view's parent, then the page's aria-hidden interactive elements),
// the web view's placement, the snapshot and the hand-over of the mapping to the runner's
// controller. Every member blocks its worker thread while the main thread does the work.

#include "app/agents/system2/OpenAIAgent.h"
#include "platform/core/Clock.h"

#include <memory>

namespace kv::app {

class BrowserTab;
class GeneralController;

struct BrowserComputerUseParts {
    std::shared_ptr<BrowserTab> tab;
    // The runner's controller, whose mapping the program's click reads.
    std::shared_ptr<GeneralController> controller;
    std::shared_ptr<platform::Clock> clock;
};

// Fills the tab's members of the services (waitForPage, observe, storeMapping, screenshot); the
// caller gives the service, the user, the key and the reports.
void attachBrowserTab(ComputerUseServices& services, BrowserComputerUseParts parts);

} // namespace kv::app
