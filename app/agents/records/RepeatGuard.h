#pragma once
// Tells when a run goes round in circles: the same action taken on the same page, step after step.
// A step is recorded with the action it took, the page it was taken on and how it ended; when the
// last `limit` steps were the same action on the same page, the page did not change in between and
// the run has nothing left to try: it stops, and the text says what failed.

#include <string>

namespace kv::app {

class RepeatGuard {
public:
    // Three steps: the action, and two more tries of it on the page it left unchanged.
    static constexpr int defaultLimit = 3;

    explicit RepeatGuard(int limit = defaultLimit) : limit_(limit) {}

    // Records a step; failure is empty when the action ran. True once the last `limit` steps repeat
    // one another.
    bool record(const std::string& action, const std::string& page, const std::string& failure);
    bool reached() const { return repeats_ >= limit_; }
    int repeats() const { return repeats_; }

    // What the chat says when the run stops on the repeats: the action, and its last failure or that
    // the page stayed as it was.
    std::string stoppedMessage() const;

private:
    int limit_;
    int repeats_ = 0;
    std::string action_;
    std::string page_;
    std::string failure_;
};

// An action as the chat names it: its code on one line, cut short when long.
std::string actionForChat(const std::string& code);

} // namespace kv::app
