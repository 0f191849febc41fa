#include "agent/element/ApplicationEvents.h"

#include <algorithm>

namespace kv::agent {

namespace {

using namespace std::chrono_literals;

// What an application sends when it handled a press or keys.
constexpr std::string_view kHandledInput[] = {"AXFocusedUIElementChanged", "AXValueChanged", "AXTitleChanged",
                                              "AXLoadComplete", "AXLayoutChanged"};

} // namespace

ApplicationEvents::ApplicationEvents(const UIElement& element) : backend_(element.backend()) {
    // One watch for them all: opening it is a read of the element, and it comes before every press.
    id_ = backend_
              .addNotifications(element.node(), kHandledInput,
                                [shared = shared_](const platform::NodeHandle& source, std::string_view) {
                                    {
                                        std::lock_guard lock(shared->mutex);
                                        ++shared->count;
                                        shared->sources.push_back(source);
                                    }
                                    shared->changed.notify_all();
                                })
              .value_or(0);
}

ApplicationEvents::~ApplicationEvents() {
    if (id_)
        backend_.removeNotification(id_);
}

uint64_t ApplicationEvents::count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->count;
}

uint64_t ApplicationEvents::countFrom(const platform::NodeHandle& node) const {
    std::lock_guard lock(shared_->mutex);
    return uint64_t(std::count(shared_->sources.begin(), shared_->sources.end(), node));
}

bool ApplicationEvents::waitBeyond(uint64_t seen, std::chrono::steady_clock::time_point until,
                                   const platform::CancellationToken& token) const {
    std::unique_lock lock(shared_->mutex);
    // In slices, so that a cancelled run stops waiting soon.
    while (shared_->count <= seen) {
        if (token.isCancelled() || std::chrono::steady_clock::now() >= until)
            return false;
        shared_->changed.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + 50ms));
    }
    return true;
}

} // namespace kv::agent
