/*
 * Guards an outcome's fields with one mutex, so threads sharing it read copies and never a
 * half-changed list.
 */
#include "agent/ActionSpace/OutcomeV2.h"

#include <cstdio>

namespace kv::agent {

OutcomeType OutcomeV2::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::vector<std::string> OutcomeV2::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::string OutcomeV2::returnValueType() const {
    std::lock_guard lock(mutex_);
    return returnValueType_;
}

OutcomeV2& OutcomeV2::setResult(OutcomeType result) {
    std::lock_guard lock(mutex_);
    result_ = result;
    return *this;
}

void OutcomeV2::addMessage(const std::string& message) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    // Printed after the lock is released, so slow output holds up no reader; concurrent messages
    // may print in another order than stored.
    std::printf("OutcomeV2: %s\n", message.c_str());
}

} // namespace kv::agent
