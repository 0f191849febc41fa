/*
 * Keeps the outstanding values in a queue under one mutex: issue() adds at the back, and take()
 * removes the match even when it has expired.
 */
#include "backend/auth/SignInTickets.h"

#include "backend/auth/RandomToken.h"

namespace kv::backend {

std::expected<std::string, std::string> SignInTickets::issue(Clock::time_point now) {
    auto ticket = randomToken();
    if (!ticket)
        return ticket;
    std::lock_guard lock(mutex_);
    // With eight outstanding, a ninth drops the oldest, which take() then refuses.
    while (issued_.size() >= capacity)
        issued_.pop_front();
    issued_.push_back({*ticket, now + lifetime});
    return ticket;
}

bool SignInTickets::take(const std::string& ticket, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (auto it = issued_.begin(); it != issued_.end(); ++it)
        if (!ticket.empty() && it->value == ticket) {
            const bool valid = now <= it->expires;
            issued_.erase(it);
            return valid;
        }
    return false;
}

} // namespace kv::backend
