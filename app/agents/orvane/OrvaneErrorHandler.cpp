/*
 * Counts how many times in a row the same error text arrives; the static record holds the rule,
 * and the members apply it or reach its two fields under one mutex.
 */
#include "app/agents/orvane/OrvaneErrorHandler.h"

namespace kv::app {

// An unset error matches no text, so the texts A, A, B give counts 1, 2, 1.
void OrvaneErrorHandler::record(std::optional<std::string>& error, int& count, const std::string& text) {
    if (error && *error == text) {
        ++count;
        return;
    }
    error = text;
    count = 1;
}

void OrvaneErrorHandler::record(const std::string& text) {
    std::lock_guard lock(mutex_);
    record(error_, count_, text);
}

std::optional<std::string> OrvaneErrorHandler::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void OrvaneErrorHandler::setError(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

int OrvaneErrorHandler::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void OrvaneErrorHandler::setCount(int count) {
    std::lock_guard lock(mutex_);
    count_ = count;
}

} // namespace kv::app
