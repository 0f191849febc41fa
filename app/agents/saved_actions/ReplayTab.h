#pragma once
// What a replay needs of the tab it runs in: the tab's conversation, its run flag, and runners made
// for the one replay. The program implements it over a browser tab (BrowserReplayTab.h); tests use a
// recording fake.

#include <map>
#include <memory>
#include <string>

namespace kv::app {

class ActionManager;

// Runs programs one after another in one script context (globals live on between them).
class ReplayScriptRunner {
public:
    virtual ~ReplayScriptRunner() = default;
    // Blocks until the program has ended; its outcome is the runner's to report.
    virtual void run(const std::string& code) = 0;
};

class ReplayTab {
public:
    virtual ~ReplayTab() = default;
    virtual std::shared_ptr<ActionManager> conversation() const = 0;
    // Any thread.
    virtual bool agentIsRunning() const = 0;
    virtual void setAgentIsRunning(bool running) = 0;
    // The script road's runner: background control with an active page memory.
    virtual std::unique_ptr<ReplayScriptRunner> makeScriptRunner() = 0;
    // The planner road: runs the plan in the planner's runner with the codes of its subtasks (keyed
    // by subtask query), background control, at most 200 steps and an inactive page memory.
    virtual void runPlan(const std::string& code, const std::map<std::string, std::string>& subtaskCodes) = 0;
};

} // namespace kv::app
