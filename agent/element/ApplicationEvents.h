#pragma once
// Waiting for an application to show that it handled input: a watch on the accessibility events an
// application sends (focus moved, a value or text changed, a name changed, a page loaded), opened
// before the input is sent and waited on afterwards. An event is the application's own word that it
// received the input, where a screenshot taken a moment later is only a guess.

#include "agent/element/UIElement.h"
#include "platform/core/Cancellation.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kv::agent {

class ApplicationEvents {
public:
    // Watches the application that `element` belongs to. A watch that could not be opened sees no
    // event (isOpen() is false).
    explicit ApplicationEvents(const UIElement& element);
    ~ApplicationEvents();
    ApplicationEvents(const ApplicationEvents&) = delete;
    ApplicationEvents& operator=(const ApplicationEvents&) = delete;

    bool isOpen() const { return id_ != 0; }
    // Events seen so far.
    uint64_t count() const;
    // Events seen so far whose source is `node`.
    uint64_t countFrom(const platform::NodeHandle& node) const;
    // Waits until more than `seen` events were seen, `until` passes (a guard against a hang) or the
    // token is cancelled. Whether they were.
    bool waitBeyond(uint64_t seen, std::chrono::steady_clock::time_point until,
                    const platform::CancellationToken& token) const;

private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        uint64_t count = 0;
        std::vector<platform::NodeHandle> sources;
    };
    platform::AccessibilityBackend& backend_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    uint64_t id_ = 0; // 0: not open
};

} // namespace kv::agent
