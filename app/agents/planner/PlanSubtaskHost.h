#pragma once
// What a plan runner needs to run subtasks: the subtask executor on the run's own tab (the blocking
// `subtask`), and sub-tabs of that tab for the asynchronous ones (`asyncSubtask`), with the chat card
// that shows each of them in the run's conversation. The browser-backed host (BrowserPlanSubtaskHost)
// serves it from the window's tabs; tests serve it with a fake.
//
// A runner without a host is a runner without a browser: its scripts have neither `subtask` nor
// `swiftSubtask`.

#include "agent/Core/OutcomeV2.h"
#include "app/agents/records/SubtaskOutcome.h"
#include "app/browser/ControlMode.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Image.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class Scheduler;

enum class SubtaskKind { blocking, asynchronous };

// One run of the subtask executor.
struct SubtaskExecution {
    std::string query;
    std::string returnType;
    std::string plannerCode;
    std::map<std::string, std::string> codeMapping;
    ControlMode mode = ControlMode::background;
    SubtaskKind kind = SubtaskKind::blocking;
    int step = 0;
    int maxSteps = 30;
    std::optional<int> maxSubtaskPlanningIterations;
    // The executor's error tolerance.
    int tolerance = 1;
};

struct SubtaskExecutionResult {
    // Never null once returned: an executor that could not run reports a failure.
    agent::OutcomePtr outcome;
    // The executor's step count when it ended.
    int step = 0;
    std::vector<platform::Image> screenshots;
    // The executor's record of a failed subtask, when it made one.
    std::optional<SubtaskOutcome> failedSubtask;
};

// One sub-tab of the run's tab. Any thread; the real one hops to the main thread itself.
class PlanSubtab {
public:
    virtual ~PlanSubtab() = default;
    virtual void setAgentIsRunning(bool running) = 0;
    // The sub-tab answers external commands as its parent does.
    virtual void inheritApiRequest() = 0;
    // Runs the executor in the sub-tab (in background mode) until it ends or the token is cancelled.
    virtual SubtaskExecutionResult execute(const SubtaskExecution& execution,
                                           const platform::CancellationToken& token) = 0;
    enum class RepeatInParent { no, yes };
    // A message in the sub-tab's own conversation.
    virtual void addMessage(const std::string& text, RepeatInParent repeat) = 0;
};

class PlanSubtaskHost {
public:
    virtual ~PlanSubtaskHost() = default;

    // The application's limit on subtasks running at once.
    virtual Scheduler& scheduler() = 0;

    // The blocking `subtask`: the executor on the run's own tab.
    virtual SubtaskExecutionResult execute(const SubtaskExecution& execution,
                                           const platform::CancellationToken& token) = 0;

    struct Subtab {
        std::shared_ptr<PlanSubtab> tab;
        // Made for this subtask (and so still loading), not reused.
        bool created = false;
    };
    // A sub-tab of the run's tab: one that an earlier failed subtask left reusable and that is still
    // open, else a new one on the address of the run's page (about:blank without one); nothing when
    // no tab can be had.
    virtual std::optional<Subtab> acquireSubtab() = 0;
    // The next acquireSubtab may take this sub-tab again (its subtask failed).
    virtual void markReusable(const std::shared_ptr<PlanSubtab>& tab) = 0;

    // The subtask's card in the run's conversation, opened with the line "Launching parallel
    // subtask" and linked to the sub-tab; returns its id.
    virtual std::string startSubtaskCard(const std::string& title,
                                         const std::shared_ptr<PlanSubtab>& tab) = 0;
    virtual void addCardAction(const std::string& cardID, const std::string& action) = 0;
    // Whether the signed-in user is one of the internal users.
    virtual bool userIsInternal() const = 0;
};

} // namespace kv::app
