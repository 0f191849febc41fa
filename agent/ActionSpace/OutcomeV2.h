#pragma once
// What a primitive, a script run or a controller call reports: a kind of outcome, the messages
// collected along the way and an optional return value. Shared and changed in place.

#include "agent/ActionSpace/OutcomeType.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::agent {

class OutcomeV2 {
public:
    OutcomeV2(OutcomeType result, std::vector<std::string> messages, std::string returnValueType)
        : result_(result), messages_(std::move(messages)), returnValueType_(std::move(returnValueType)) {}
    static std::shared_ptr<OutcomeV2> make(OutcomeType result = OutcomeType::failure) {
        return std::make_shared<OutcomeV2>(result, std::vector<std::string>{}, "");
    }

    OutcomeType result() const;
    std::vector<std::string> messages() const;
    std::string returnValueType() const;

    OutcomeV2& setResult(OutcomeType result);
    void addMessage(const std::string& message);

private:
    mutable std::mutex mutex_;
    OutcomeType result_;
    std::vector<std::string> messages_;
    std::string returnValueType_;
};

} // namespace kv::agent
