#pragma once
// What one run of Orvane keeps while it goes (Orvane::Run), what one of its steps saw and planned
// (Orvane::Step) and runs (Orvane::PlannedCode), and what its report tasks share with it (Orvane::Shared).
// For the agent's own source files only.

#include "app/agents/orvane/Orvane.h"
#include "app/agents/records/RepeatGuard.h"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// What the report tasks read and write. They hold it themselves, so a task still running when the
// agent goes reads nothing the agent owned; the agent's going cancels their token, after which a task
// makes no further call.
struct Orvane::Shared {
    explicit Shared(OrvaneServices s) : services(std::move(s)) {}
    OrvaneServices services;
    platform::CancellationSource tasks;
    mutable std::mutex mutex;
    std::optional<VerificationResult> verdict; // guarded by mutex
};

struct Orvane::Run {
    static constexpr int lastStep = Orvane::maxSteps - 1;

    std::string query;
    std::vector<Transition> trajectory;
    std::string actionHistory;
    std::vector<std::string> executedCode;
    std::string status;
    int successfulSteps = 0;
    std::map<std::string, std::map<std::string, std::string>> states;
    int lastRegularStep = 0;
    // The same action on the same page, step after step: the run goes nowhere.
    RepeatGuard repeats;
};

struct Orvane::Step {
    ElementIDMap ids;
    OrvaneTreeObservation tree;
    std::map<std::string, std::string> entries; // "image", "atree", "url"
    std::string markedScreenshot;
    std::shared_future<PartialState> state;
    std::string plannerReply;
    std::string explanation;
};

// The code a step runs: its reply's code lines up to a stop() call, and whether the run stops after it.
struct Orvane::PlannedCode {
    std::string code;
    bool stop = false;
};

} // namespace kv::app
