#pragma once
// Entering text into the focused element: typing key presses (a line break by pasting, with the
// clipboard put back afterwards) or writing the element's value one growing prefix at a time, each
// behind a retry loop whose waits double (60, 120, 240 ms for a first wait of 30 ms). Text typed into
// a secure field never reaches a log line.

#include "agent/Core/OutcomeV2.h"
#include "platform/core/Cancellation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

using Nanoseconds = uint64_t;

std::shared_ptr<OutcomeV2> typeKeyboard(std::string_view text, bool withReturn,
                                        Nanoseconds timeDelayBetweenCharsNano,
                                        const platform::CancellationToken& token = {});
std::shared_ptr<OutcomeV2> robustTyping(std::string_view text, bool withReturn, int numRetries,
                                        Nanoseconds retrySleepTimeNano, Nanoseconds timeDelayBetweenCharsNano,
                                        const platform::CancellationToken& token = {});
std::shared_ptr<OutcomeV2> setTextValue(std::string_view value, bool withReturn, int numRetries,
                                        Nanoseconds retrySleepTimeNano, Nanoseconds timeDelayBetweenCharsNano,
                                        const platform::CancellationToken& token = {});

std::shared_ptr<OutcomeV2> typeWithRetries(int numRetries, Nanoseconds retrySleepTimeNano,
                                           std::string_view text, Nanoseconds timeDelayBetweenCharsNano,
                                           bool withReturn, const platform::CancellationToken& token = {});
std::shared_ptr<OutcomeV2> setValueWithRetries(int numRetries, Nanoseconds retrySleepTimeNano,
                                               std::string_view value, Nanoseconds timeDelayBetweenCharsNano,
                                               bool withReturn,
                                               const platform::CancellationToken& token = {});

// One attempt each.
std::shared_ptr<OutcomeV2> typeTextWithKeys(std::string_view text, Nanoseconds timeDelayBetweenCharsNano,
                                            bool withReturn, const platform::CancellationToken& token = {});
std::shared_ptr<OutcomeV2> setTextValueOnce(std::string_view value, Nanoseconds timeDelayBetweenCharsNano,
                                            bool withReturn, const platform::CancellationToken& token = {});

} // namespace kv::agent
