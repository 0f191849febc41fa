/*
 * Collects health-check results under a mutex and picks the fastest one from a snapshot.
 */
#include "app/services/server/ServerRace.h"

#include <limits>

namespace kv::app {

void ServerRace::finished(std::string endpoint, std::optional<double> latencySeconds) {
    std::lock_guard lock(mutex_);
    results_.emplace_back(std::move(endpoint), latencySeconds);
}

std::vector<ServerRace::Result> ServerRace::finishOrder() const {
    std::lock_guard lock(mutex_);
    return results_;
}

std::string ServerRace::winner(const std::vector<std::string>& endpoints) const {
    std::string best = endpoints.empty() ? std::string() : endpoints.front();
    double bestLatency = std::numeric_limits<double>::infinity();
    // finishOrder() returns a copy, so mutex_ is held only while copying; a check that finishes
    // during this loop isn't considered.
    for (const auto& [endpoint, latency] : finishOrder())
        if (latency && *latency < bestLatency) {
            bestLatency = *latency;
            best = endpoint;
        }
    return best;
}

} // namespace kv::app
