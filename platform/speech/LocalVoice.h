#pragma once
// A voice that speaks without any server: text in, 16-bit mono samples out as they are made.

#include "platform/core/Cancellation.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace kv::platform {

class LocalVoice {
public:
    virtual ~LocalVoice() = default;
    // Samples per second of what synthesize hands out.
    virtual int sampleRate() const = 0;
    // Speaks text into onSamples, on the calling thread, chunk by chunk; stops early when the token is
    // cancelled. Blocks until done.
    virtual std::expected<void, std::string>
    synthesize(const std::string& text, const std::function<void(std::span<const std::int16_t>)>& onSamples,
               const CancellationToken& cancellation) = 0;
};

} // namespace kv::platform
