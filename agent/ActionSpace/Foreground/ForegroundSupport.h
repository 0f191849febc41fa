#pragma once
// Small pieces the foreground primitives share: the clock and clipboard of the installed devices,
// the state-ready notification, argument texts for log lines (with typed secrets masked) and quoted
// list texts.

#include "agent/Core/Value.h"
#include "agent/element/UIElement.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/core/Clock.h"

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

// The installed devices' clock (the system clock when none), looked up at every call.
class DeviceClock final : public platform::Clock {
public:
    TimePoint now() const override;
    std::chrono::system_clock::time_point wallNow() const override;
    bool sleepFor(Duration d, const platform::CancellationToken& token) override;
};
platform::Clock& deviceClock();

// The installed devices' clipboard, looked up at every call (noDisplay without one).
class DeviceClipboard final : public platform::Clipboard {
public:
    std::expected<std::string, platform::ClipboardError> text() override;
    std::expected<void, platform::ClipboardError> setText(const std::string& text) override;
    std::expected<platform::Image, platform::ClipboardError> image() override;
    std::expected<void, platform::ClipboardError> setImage(const platform::Image& image) override;
    void clear() override;
    bool waitUntilRead(std::chrono::milliseconds timeout) override;
};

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
// ["a", "b"] with quotes and escapes.
std::string quotedList(const std::vector<std::string>& texts);

} // namespace kv::agent
