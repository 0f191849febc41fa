#pragma once
// A script tab for unit tests: the run flag is a field, loads are recorded and completed at once with
// the outcome the test chose (or never, when it chose none).

#include "app/agents/runners/ScriptTab.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::app::testing {

class FakeScriptTab final : public ScriptTab {
public:
    bool agentIsRunning() const override { return running_.load(); }
    void setAgentIsRunning(bool running) override {
        std::lock_guard lock(mutex_);
        running_ = running;
        runFlagWrites_.push_back(running);
    }
    void loadURLString(const std::string& text, ScriptLoadCompletion completion) override {
        std::optional<agent::OutcomeType> result;
        {
            std::lock_guard lock(mutex_);
            loads_.push_back(text);
            result = loadResult_;
        }
        if (result && completion)
            completion(agent::OutcomeV2::make(*result, {"loaded " + text}));
    }
    void loadHTML(const std::string& html) override {
        std::lock_guard lock(mutex_);
        documents_.push_back(html);
    }

    // The flag as the user's stop or the tab would change it, not counted as a runner's write.
    void setRunning(bool running) { running_ = running; }
    // Absent: loads never complete.
    void setLoadResult(std::optional<agent::OutcomeType> result) {
        std::lock_guard lock(mutex_);
        loadResult_ = result;
    }
    std::vector<bool> runFlagWrites() const {
        std::lock_guard lock(mutex_);
        return runFlagWrites_;
    }
    std::vector<std::string> loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }
    std::vector<std::string> documents() const {
        std::lock_guard lock(mutex_);
        return documents_;
    }

private:
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    std::optional<agent::OutcomeType> loadResult_ = agent::OutcomeType::success;
    std::vector<bool> runFlagWrites_;
    std::vector<std::string> loads_;
    std::vector<std::string> documents_;
};

} // namespace kv::app::testing
