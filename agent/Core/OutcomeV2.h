#pragma once
// What a primitive, a script run or a controller call reports: a kind of outcome, the messages
// collected along the way and an optional return value with the producer's name for its type.
// The messages are a CappedLog: past its bound the first and last ones are kept.
// Holders share one instance and change it in place; several threads may touch it, so every field
// sits behind one mutex.

#include "agent/Core/CappedLog.h"
#include "agent/Core/OutcomeType.h"
#include "agent/Core/Value.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::agent {

class OutcomeV2 {
public:
    OutcomeV2(OutcomeType result, std::vector<std::string> messages, Value returnValue,
              std::string returnValueType)
        : result_(result), returnValue_(std::move(returnValue)),
          returnValueType_(std::move(returnValueType)) {
        for (auto& m : messages)
            messages_.push_back(std::move(m));
    }
    OutcomeV2(OutcomeType result, std::vector<std::string> messages, std::string returnValueType)
        : OutcomeV2(result, std::move(messages), Value{}, std::move(returnValueType)) {}
    OutcomeV2(const OutcomeV2&) = delete;
    OutcomeV2& operator=(const OutcomeV2&) = delete;

    // A primitive's customary start: the given result, no messages, no value, type "".
    static std::shared_ptr<OutcomeV2> make(OutcomeType result = OutcomeType::failure) {
        return std::make_shared<OutcomeV2>(result, std::vector<std::string>{}, Value{}, "");
    }
    static std::shared_ptr<OutcomeV2> make(OutcomeType result, std::vector<std::string> messages,
                                           Value returnValue = {}, std::string returnValueType = "") {
        return std::make_shared<OutcomeV2>(result, std::move(messages), std::move(returnValue),
                                           std::move(returnValueType));
    }

    OutcomeType result() const;
    // The messages; when there were too many, the first and the last ones with a line that says
    // how many were dropped between them.
    std::vector<std::string> messages() const;
    std::size_t messageCount() const;
    // The last n messages, oldest first (all of them when there are fewer).
    std::vector<std::string> lastMessages(std::size_t n) const;
    Value returnValue() const;
    std::string returnValueType() const;

    // Stores the result; returns this outcome for chaining.
    OutcomeV2& setResult(OutcomeType result);
    // Stores the result unless it is `unknown` (so a value can be set while keeping the result
    // reached); always stores the value and its type text.
    OutcomeV2& update(OutcomeType result, Value returnValue, std::string returnValueType);
    // Appends and writes the console line "OutcomeV2: " + message.
    void addMessage(const std::string& message);
    // Appends without a console line (transcript lines that are not announced).
    void appendMessage(std::string message);
    // Takes the other's result, value and type; appends the other's messages after our own.
    OutcomeV2& copy(const OutcomeV2& from);

    // The return value converted to the type its type text names (see the table in the source),
    // or, when the value is absent, of another type or the type text is unknown, a failure
    // outcome (held in the returned value) with the message
    // "failed to get Return value: <value text> from type <type text>".
    Value typedReturnValue() const;

private:
    struct Snapshot {
        OutcomeType result;
        std::vector<std::string> messages;
        Value returnValue;
        std::string returnValueType;
    };
    Snapshot snapshot() const;

    mutable std::mutex mutex_;
    OutcomeType result_;
    CappedLog messages_;
    Value returnValue_;
    std::string returnValueType_;
};

// Thrown by a function that a primitive calls, to end that primitive with a finished outcome.
class OutcomeError : public std::exception {
public:
    enum class Kind { earlyReturn };

    static OutcomeError earlyReturn(std::shared_ptr<OutcomeV2> outcome) {
        return OutcomeError(Kind::earlyReturn, std::move(outcome));
    }
    Kind kind() const { return kind_; }
    const std::shared_ptr<OutcomeV2>& outcome() const { return outcome_; }
    const char* what() const noexcept override { return "early return"; }

private:
    OutcomeError(Kind kind, std::shared_ptr<OutcomeV2> outcome) : kind_(kind), outcome_(std::move(outcome)) {}
    Kind kind_;
    std::shared_ptr<OutcomeV2> outcome_;
};

} // namespace kv::agent
