#pragma once
// The one-time values the browser hands its own sign-in window, so that only that window can open the
// sign-in page of the back end it runs in-process: a page elsewhere can send requests to it but has no
// value to send. Each value opens the page once, within a few minutes; the browser asks for one each
// time it opens the window, so only a few are ever outstanding and the oldest go first.

#include <chrono>
#include <deque>
#include <expected>
#include <mutex>
#include <string>

namespace kv::backend {

class SignInTickets {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t capacity = 8;
    static constexpr std::chrono::minutes lifetime{10};

    std::expected<std::string, std::string> issue(Clock::time_point now = Clock::now());
    // Whether the value was issued, is unused and still valid; either way it cannot be used again.
    bool take(const std::string& ticket, Clock::time_point now = Clock::now());

private:
    struct Issued {
        std::string value;
        Clock::time_point expires;
    };
    std::mutex mutex_;
    std::deque<Issued> issued_;
};

} // namespace kv::backend
