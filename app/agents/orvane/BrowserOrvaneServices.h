#pragma once
// The planning agent's services over a real tab, window and back end: the page-load wait, the
// window image, the accessibility walk from the web view's parent (the web view itself when the
// parent cannot be read), set-of-marks through the tab's vision sensor, the tab's tree text, address
// and title, full-page snapshot and HTML, a fresh script runner with the shared natives for every
// step, the system-2 planner, the plan explanation, the verifier, the reports and the page memory.
// Every member blocks its worker thread and hops to the main thread where it reads interface state.

#include "app/agents/orvane/OrvaneServices.h"
#include "app/agents/system1/System1Agent.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::agent {
struct AgentEnvironment;
}

namespace kv::app {

class ActionManager;
class BrowserTab;
class Critic;
class LanguageServer;
class Memory;

struct BrowserOrvaneParts {
    // The agent's tab (its conversation's tab, and the tab its controllers act on); may be absent.
    std::shared_ptr<BrowserTab> tab;
    std::shared_ptr<ActionManager> actionManager;
    // Accessibility, input and clock of the controllers; required with a tab.
    std::shared_ptr<const agent::AgentEnvironment> environment;
    // The back-end client and its language service; both must outlive the services.
    const KevoltaServer* server = nullptr;
    const LanguageServer* languageServer = nullptr;
    std::shared_ptr<Critic> critic;
    // Absent: pages are not remembered and no report answer is given.
    std::shared_ptr<Memory> memory;
    RunStatusWriter writeRunStatus;
    // The signed-in user's id (empty: nobody); main-thread state read by the callable itself.
    std::function<std::string()> userId;
    // The internal-user readers; empty: the stored user defaults through the admin readers.
    std::function<std::optional<bool>(std::string_view key)> userDefaultsBool;
    std::function<std::optional<HTMLSelectionType>()> htmlSelectionType;
    // The session's token.
    platform::CancellationToken token;
    std::shared_ptr<platform::Clock> clock;
};

OrvaneServices browserOrvaneServices(BrowserOrvaneParts parts);

// The interactive elements of a page's HTML, one "id: <i> text: <text> selector: <selector>" line
// each; none when the text is no UTF-8 the parser can take.
std::optional<std::string> formatInteractiveElements(const std::string& html);

} // namespace kv::app
