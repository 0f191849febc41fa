#pragma once
// The environment in which the desktop planner's replies are carried out. Each step takes the
// JavaScript out of a reply, runs it in a fresh JSActionRunner over the observation's numbered
// boxes, waits for the screen to settle, observes again and reports an outcome; along the way it
// counts planning steps and primitive calls against a limit, decides when the task has ended, keeps
// the action history shown to the planner, a trajectory of transitions and replay code in which
// element ids are replaced by the elements' descriptions.
//
// One caller drives an environment and waits for each step before the next (the desktop runner
// serialises its runs); steps run on worker threads, never the main thread.

#include "agent/ActionSpace/Transition.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Experimental/JSActionRunner.h"
#include "agent/Experimental/ObservationSources.h"
#include "agent/Perception/ObservationV2.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

struct EnvOptions {
    // Kept as configuration; the steps do not consult them.
    bool enableImageObservation = true;
    bool enableTextObservation = true;
    long long imageMaxLength = 1'000'000;
    ImageObservationType imageType = ImageObservationType::screenshotWithSetOfMarks;

    bool indentA11yTree = false;
    int maxSteps = 15;
    // Whole seconds to wait after a step's code ran.
    unsigned waitTimeAfterAction = 1;
    // Save each step's marked screenshot as env_step_N.png in the Desktop folder.
    bool debug = false;
};

struct EnvServices {
    ObservationSources observations;
    // The focused window's full tree text, for the scripts' pageContent; none without a window.
    std::function<std::optional<std::string>()> focusedWindowText;
    // The runner parts of one step over its box table: the primitives, ask, the console and the run's
    // cancellation (the environment sets the step counts and page content itself).
    std::function<JSActionRunnerParts(const std::map<long long, BoundingBox>& idToBoundingBox)> runnerParts;
    // The wait after each step (the system clock when unset); the run's token wakes it.
    std::shared_ptr<platform::Clock> clock;
    std::function<platform::CancellationToken()> cancellation;
};

class Env {
public:
    Env(EnvOptions options, EnvServices services);

    // Starts a task: empty history and trajectory, counters 0 (the replay code stays), and a fresh
    // observation with the environment's debug flag.
    ObservationV2 reset();
    ObservationV2 observe(bool debug);
    // Carries out one reply answered to the observation; never throws for script errors.
    std::pair<ObservationV2, std::shared_ptr<OutcomeV2>> step(const std::string& response,
                                                              const ObservationV2& observation);

    TextObservation textObservation(bool indentA11yTree);
    std::vector<SpecialWindow> specialWindows();
    ImageObservation imageObservation(const std::map<int64_t, BoundingBox>& idToBoundingBox, bool debug);

    int maxSteps() const { return options_.maxSteps; }
    void setMaxSteps(int maxSteps) { options_.maxSteps = maxSteps; }
    bool debug() const { return options_.debug; }
    const EnvOptions& options() const { return options_; }
    int primitiveStep() const { return primitiveStep_; }
    int planningStep() const { return planningStep_; }
    const std::string& actionHistory() const { return actionHistory_; }
    const std::vector<Transition>& trajectory() const { return trajectory_; }
    const std::vector<std::string>& codeForReplay() const { return codeForReplay_; }
    const std::string& lastOutcome() const { return lastOutcome_; }

    // The primitive names whose calls take an id argument.
    const std::vector<std::string> actionsWithIdArgs{"click", "move"};

private:
    std::optional<std::filesystem::path> saveDebugImage(const std::vector<uint8_t>& png);
    platform::CancellationToken runToken() const;

    EnvOptions options_;
    EnvServices services_;
    int primitiveStep_ = 0;
    int planningStep_ = 0;
    std::string actionHistory_;
    std::vector<Transition> trajectory_;
    std::vector<std::string> codeForReplay_;
    std::string lastOutcome_;
};

} // namespace kv::agent
