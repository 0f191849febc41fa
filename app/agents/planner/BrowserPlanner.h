#pragma once
// The two-level planner of a session over a real tab: its plan runner on the tab's controllers and
// script natives, with subtasks run by the subtask executor (the blocking ones on the tab itself,
// the asynchronous ones in sub-tabs of the window), its verifier, and the back-end client's
// planner, run statuses, run-complete records and trajectory upload.

#include "app/agents/session/BrowserSessions.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace kv::app {

class ActionManager;
class BrowserTab;
class KevoltaServer;
class LanguageServer;
class PlanRunner;
class Scheduler;

struct BrowserPlannerParts {
    // All three outlive the planners.
    const KevoltaServer* server = nullptr;
    const LanguageServer* languageServer = nullptr;
    Scheduler* scheduler = nullptr;
    // The conversation model of a sub-tab.
    std::function<std::shared_ptr<ActionManager>(const BrowserTab&)> conversationOf;
    std::function<bool()> isInternalUser;
    std::function<std::optional<bool>(std::string_view key)> userDefaultBool;
    std::function<std::optional<std::int64_t>(std::string_view key)> userDefaultInt;
};

PlannerMaker browserPlannerMaker(BrowserPlannerParts parts);

// The planner's plan runner on the context's tab, made alone for a caller that runs a stored plan
// itself (the saved-action replay); none when it cannot be made (logged).
using PlanRunnerMaker = std::function<std::unique_ptr<PlanRunner>(const PlannerContext& context)>;
PlanRunnerMaker browserPlanRunnerMaker(BrowserPlannerParts parts);

} // namespace kv::app
