#pragma once
// Bookkeeping of action runs: results per action title, untested actions, the run title and the
// step counter that names outcome files.

#include "agent/Core/OutcomeType.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

struct SingleActionResult {
    std::optional<std::string> title;
    std::optional<std::string> spaceId;
    std::optional<OutcomeType> outcome;
    std::optional<double> timeElapsed;
    std::optional<std::string> downloadLink;
};

struct OutcomeCounts {
    long long success = 0;
    long long failure = 0;
};

class ResultManager {
public:
    ResultManager();
    static ResultManager& shared();

    // The fields are shared by agent tasks; every access goes through the lock.
    template <class F> auto withLock(F&& f) {
        std::lock_guard lock(mutex_);
        return f(*this);
    }
    std::pair<std::string, long long> titleAndTimestep() const {
        std::lock_guard lock(mutex_);
        return {title, timestep};
    }

    std::map<std::string, std::vector<SingleActionResult>> result;
    std::vector<std::string> untestedActions;
    long long timestep = 0;
    std::string title;
    std::optional<std::string> perceptionMode;
    std::optional<std::filesystem::path> dir;
    std::optional<std::filesystem::path> testDir;
    std::string formattedDate; // creation time as "MM-dd HH-mm", local time
    std::map<std::string, std::string> historyResult;
    std::map<std::string, OutcomeCounts> channelResult;

private:
    mutable std::mutex mutex_;
};

} // namespace kv::agent
