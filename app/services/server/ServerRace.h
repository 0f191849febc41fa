#pragma once
// The outcome of concurrent health checks, taken in the order in which they finish: the endpoint with
// the strictly smallest latency wins, so a tie goes to the check that finished first; when no check
// succeeded, the first endpoint of the list.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::app {

class ServerRace {
public:
    using Result = std::pair<std::string, std::optional<double>>;

    // Any thread; the call order is the finishing order.
    void finished(std::string endpoint, std::optional<double> latencySeconds);
    std::vector<Result> finishOrder() const;
    std::string winner(const std::vector<std::string>& endpoints) const;

private:
    mutable std::mutex mutex_;
    std::vector<Result> results_;
};

} // namespace kv::app
