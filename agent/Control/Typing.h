#pragma once
// Entering text into the focused element: typing key presses (a line break by pasting, with the
// clipboard put back afterwards) or writing the element's value one growing prefix at a time, each
// behind a retry loop whose waits double (60, 120, 240 ms for a first wait of 30 ms). The focus moves
// asynchronously after a click: typing waits a moment for a focused element, credits the keys to the
// element that holds the focus after them when the one focused before them stayed unchanged, and
// types keys again only into a field whose value shows that none of them arrived. Typed keys fail
// when the field's value, read back, does not keep the text (TypedTextCheck.h). Text typed into a
// secure field never reaches a log line.

#include "agent/Core/OutcomeV2.h"
#include "platform/core/Cancellation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

struct AgentEnvironment;

using Nanoseconds = uint64_t;

std::shared_ptr<OutcomeV2> typeKeyboard(const AgentEnvironment& environment, std::string_view text,
                                        bool withReturn, Nanoseconds timeDelayBetweenCharsNano,
                                        const platform::CancellationToken& token = {});
std::shared_ptr<OutcomeV2> robustTyping(const AgentEnvironment& environment, std::string_view text,
                                        bool withReturn, int numRetries, Nanoseconds retrySleepTimeNano,
                                        Nanoseconds timeDelayBetweenCharsNano,
                                        const platform::CancellationToken& token = {});
std::shared_ptr<OutcomeV2> setTextValue(const AgentEnvironment& environment, std::string_view value,
                                        bool withReturn, int numRetries, Nanoseconds retrySleepTimeNano,
                                        Nanoseconds timeDelayBetweenCharsNano,
                                        const platform::CancellationToken& token = {});

std::shared_ptr<OutcomeV2> typeWithRetries(const AgentEnvironment& environment, int numRetries,
                                           Nanoseconds retrySleepTimeNano, std::string_view text,
                                           Nanoseconds timeDelayBetweenCharsNano, bool withReturn,
                                           const platform::CancellationToken& token = {});
std::shared_ptr<OutcomeV2> setValueWithRetries(const AgentEnvironment& environment, int numRetries,
                                               Nanoseconds retrySleepTimeNano, std::string_view value,
                                               Nanoseconds timeDelayBetweenCharsNano, bool withReturn,
                                               const platform::CancellationToken& token = {});

// One attempt each.
std::shared_ptr<OutcomeV2> typeTextWithKeys(const AgentEnvironment& environment, std::string_view text,
                                            Nanoseconds timeDelayBetweenCharsNano, bool withReturn,
                                            const platform::CancellationToken& token = {});
std::shared_ptr<OutcomeV2> setTextValueOnce(const AgentEnvironment& environment, std::string_view value,
                                            Nanoseconds timeDelayBetweenCharsNano, bool withReturn,
                                            const platform::CancellationToken& token = {});

} // namespace kv::agent
