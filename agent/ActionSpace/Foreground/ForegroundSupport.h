#pragma once
// Small pieces the foreground primitives share: the state-ready notification, argument texts for
// log lines (with typed secrets masked) and quoted list texts.

#include "agent/Core/Value.h"
#include "agent/element/UIElement.h"

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

// The process-wide "Agent.StateReady" notification: a count of posts that waiters compare with
// the count they saw when they subscribed.
struct StateReadyCenter {
    static void post();
    static uint64_t posts();
};

// The argument dictionary as log lines show it ("[key: value, ...]"). Values under the secret
// keys are replaced by "<N characters>" so that typed text never reaches a log.
std::string argumentsText(const Dictionary& arguments);
std::string maskedArgumentsText(const Dictionary& arguments,
                                std::initializer_list<std::string_view> secretKeys);

} // namespace kv::agent
