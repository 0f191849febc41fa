#pragma once
// Polls a condition until it holds or the time runs out: desktop tests wait for other processes
// (fixtures, the web process, the accessibility bus) this way.

#include <chrono>
#include <functional>
#include <thread>

namespace kv::test {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(poll);
    }
    return condition();
}

} // namespace kv::test
